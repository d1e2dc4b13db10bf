// The floor: a plain Qt program that shows the program's widgets (the Courier 14 label, six
// fields, the button in a grey column, a 300x100 picture loaded with QImage below) at the
// same size and place, and does nothing else.
#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

int main() {
    int argc = 1;
    char name[] = "same_widgets";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillmarsh"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* form = new QFrame(&window);
    QPalette grey = form->palette();
    grey.setColor(QPalette::Window, QColor(190, 190, 190));
    form->setPalette(grey);
    form->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(form);
    auto* label = new QLabel(QStringLiteral("Paste the link to the tweets \nin the fields below"));
    label->setFont(QFont(QStringLiteral("Courier"), 14));
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    column->addWidget(label, 0, Qt::AlignHCenter);
    for (int i = 0; i < 6; ++i) {
        auto* field = new QLineEdit;
        field->setFixedWidth(70 * field->fontMetrics().horizontalAdvance(u'0'));
        column->addWidget(field, 0, Qt::AlignHCenter);
    }
    auto* button = new QPushButton(QStringLiteral("Archive Links"));
    button->setFixedWidth(20 * button->fontMetrics().averageCharWidth());
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    layout->addWidget(form, 1);

    auto* banner = new QLabel(&window);
    banner->setPixmap(QPixmap::fromImage(QImage(QStringLiteral("quillmarsh.jpg"))));
    banner->setAlignment(Qt::AlignCenter);
    layout->addWidget(banner);

    window.resize(600, 400);
    window.move(660, 340);
    window.show();
    return application.exec();
}
