// Says, as JSON on one line, what Windows and Qt under it make of the screen, a top-level
// window (by its title) and the fonts and sizes the link form asks for, so that a test from
// outside can hold the real program's window against them. Usage: window_probe TITLE
#include <windows.h>

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <cstdio>
#include <string>

namespace {

std::string quoted(const QString& text) {
    std::string out = "\"";
    for (const char c : text.toStdString()) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string rect(const RECT& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + "]";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_probe TITLE\n");
        return 2;
    }
    std::string json = "{\"screen\":[" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "," +
                       std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "]";
    const std::wstring title = QString::fromLocal8Bit(argv[1]).toStdWString();
    if (HWND window = FindWindowW(nullptr, title.c_str())) {
        RECT outer{};
        GetWindowRect(window, &outer);
        RECT client{};
        GetClientRect(window, &client);
        POINT corner{0, 0};
        ClientToScreen(window, &corner);
        OffsetRect(&client, corner.x, corner.y);
        json += ",\"outer\":" + rect(outer) + ",\"client\":" + rect(client);
    }

    int one = 1;
    char name[] = "window_probe";
    char* args[] = {name, nullptr};
    QApplication application(one, args);
    // The field and the button as the form makes them, in the toolkit's default fonts.
    QLineEdit field;
    const QFontMetrics fieldMetrics = field.fontMetrics();
    const int zero = fieldMetrics.horizontalAdvance(u'0');
    const int chrome = field.sizeHint().width() - 17 * fieldMetrics.horizontalAdvance(u'x');
    QPushButton button(QStringLiteral("Archive Links"));
    const QFontMetrics buttonMetrics = button.fontMetrics();
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const QSize buttonContent(20 * buttonMetrics.horizontalAdvance(u'0'), buttonMetrics.height());
    const QSize buttonSize =
        button.style()->sizeFromContents(QStyle::CT_PushButton, &option, buttonContent, &button);
    QFont courier(QStringLiteral("Courier"));
    courier.setPointSize(14);
    const QFontInfo courierInfo(courier);
    const QFontMetrics courierMetrics(courier);

    json += ",\"fieldZero\":" + std::to_string(zero) +
            ",\"fieldWidth\":" + std::to_string(70 * zero + chrome) +
            ",\"fieldHeight\":" + std::to_string(field.sizeHint().height()) + ",\"button\":[" +
            std::to_string(buttonSize.width()) + "," + std::to_string(buttonSize.height()) + "]" +
            ",\"courierFamily\":" + quoted(courierInfo.family()) +
            ",\"courierFixedPitch\":" + (courierInfo.fixedPitch() ? "true" : "false") +
            ",\"courierAdvances\":[" + std::to_string(courierMetrics.horizontalAdvance(u'i')) +
            "," + std::to_string(courierMetrics.horizontalAdvance(u'W')) + "]" +
            ",\"style\":" + quoted(application.style()->name()) + "}";
    std::printf("%s\n", json.c_str());
    return 0;
}
