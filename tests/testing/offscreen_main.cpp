// A test main for widget tests: Qt's offscreen platform with a 1920x1080 screen and no fake
// window frame, so geometry reads as it would on a plain X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QUILLMARSH_OFFSCREEN_CONFIG);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
