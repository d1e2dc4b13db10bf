// A test main for widget tests: Qt's offscreen platform with a 1920x1080 screen and no fake
// window frame, so geometry reads as it would on a plain X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <string>

namespace {

// The error output as the test program got it: Qt's own messages go there, and not into a
// capture of descriptor 2 that a test checks line by line.
const int qtErrors = ::fcntl(2, F_DUPFD_CLOEXEC, 3);

void toOriginalErrors(QtMsgType, const QMessageLogContext&, const QString& message) {
    const std::string line = message.toStdString() + "\n";
    static_cast<void>(::write(qtErrors, line.data(), line.size()));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QUILLMARSH_OFFSCREEN_CONFIG);
    qInstallMessageHandler(toOriginalErrors);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
