// The baseline: a bare Qt Widgets window of the same size and place, nothing else.
#include <QApplication>
#include <QWidget>

int main() {
    int argc = 1;
    char name[] = "bare_window";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.resize(600, 400);
    window.move(660, 340);
    window.show();
    return application.exec();
}
