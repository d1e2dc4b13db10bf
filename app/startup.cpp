#include "app/startup.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive_job.h"
#include "archive/warm_up.h"
#include "support/console.h"
#include "ui/accessible_role.h"
#include "ui/batch.h"

namespace quillmarsh::app {

namespace {

// Qt's own messages go through the console writer, so that an error output that takes
// nothing cannot hold up the start. Until the application object stands they are held: when
// it cannot be made (no display, no platform plugin), Qt's fatal message would end the
// program by SIGABRT after several lines; it ends with one line and a failure status instead.
struct QtMessages {
    std::mutex mutex;
    bool holding = true;
    std::vector<QString> held;
};

// Enough for the reasons a failed start gives; more would be noise on one line.
constexpr std::size_t kHeldQtMessages = 16;

QtMessages& qtMessages() {
    // Messages may come from threads that outlive main.
    static auto* const messages = new QtMessages;
    return *messages;
}

// A display that takes the connection and never answers would hold Qt's start, and the
// program, for ever; a real one answers within a second.
constexpr std::chrono::seconds kDisplayBound{30};

// Ends the program with one line and a failure status should the application object not
// stand within kDisplayBound.
class DisplayWatch {
public:
    DisplayWatch()
        // A plain thread, so it takes no number from the program's thread names.
        : watch_([this] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, kDisplayBound, [this] { return connected_; })) return;
              const char* display = std::getenv("WAYLAND_DISPLAY");
              if (display == nullptr || *display == '\0') display = std::getenv("DISPLAY");
              const std::string named =
                  display != nullptr && *display != '\0' ? std::string(" ") + display : "";
              support::printErrorLine("quillmarsh: cannot open the window: the display" + named +
                                      " did not answer within " +
                                      std::to_string(kDisplayBound.count()) + " s");
              support::flushConsole();
              // The main thread is inside the connection and cannot be asked to leave it.
              std::_Exit(EXIT_FAILURE);
          }) {}
    ~DisplayWatch() { connected(); }
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    void connected() {
        {
            const std::lock_guard lock(mutex_);
            connected_ = true;
        }
        changed_.notify_all();
        if (watch_.joinable()) watch_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    std::thread watch_;
};

std::string firstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0).trimmed().toStdString();
}

[[noreturn]] void cannotOpenTheWindow(const std::vector<QString>& held, const QString& fatal) {
    std::string line = "quillmarsh: cannot open the window: ";
    line += fatal.contains(QLatin1String("platform plugin"))
                ? std::string("no display or platform plugin could be used")
                : firstLine(fatal);
    for (std::size_t i = 0; i < held.size(); ++i) {
        line += (i == 0 ? " (" : "; ") + firstLine(held[i]);
    }
    if (!held.empty()) line += ")";
    support::printErrorLine(line);
    support::flushConsole(support::kConsoleExitFlush);
    // Nothing has started yet that an exit would have to end.
    std::_Exit(EXIT_FAILURE);
}

void forwardQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString text = qFormatLogMessage(type, context, message);
    QtMessages& messages = qtMessages();
    std::unique_lock lock(messages.mutex);
    if (messages.holding) {
        if (type == QtFatalMsg) cannotOpenTheWindow(messages.held, text);
        if (messages.held.size() < kHeldQtMessages) messages.held.push_back(text);
        return;
    }
    lock.unlock();
    support::printErrorLine(text.toStdString());
    // Qt ends the program after a fatal message; the line gets the exit's time to go out.
    if (type == QtFatalMsg) support::flushConsole(support::kConsoleExitFlush);
}

// The application object stands: what Qt said meanwhile is told as it would have been.
void stopHoldingQtMessages() {
    QtMessages& messages = qtMessages();
    std::vector<QString> held;
    {
        const std::lock_guard lock(messages.mutex);
        messages.holding = false;
        held = std::exchange(messages.held, {});
    }
    for (const QString& text : held) support::printErrorLine(text.toStdString());
}

}  // namespace

QIcon programIcon() {
    // Not looked up in the icon theme, which costs the start some 3 ms: the menu and the task
    // bar take the installed one by the desktop file name, and it is the same drawing.
    return QIcon(QStringLiteral(":/quillmarsh/quillmarsh.png"));
}

std::string geometryText(int ws, int hs) {
    const int w = kWindowWidth;
    const int h = kWindowHeight;
    // Fractional first, so that the half survives until the conversion truncates it.
    const double x = ws / 2.0 - w / 2.0;
    const double y = hs / 2.0 - h / 2.0;
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d+%d+%d", w, h, static_cast<int>(x), static_cast<int>(y));
    return text;
}

void applyGeometry(QWidget& window, const std::string& geometry) {
    int w = 0;
    int h = 0;
    int x = 0;
    int y = 0;
    if (std::sscanf(geometry.c_str(), "%dx%d+%d+%d", &w, &h, &x, &y) != 4) {
        throw std::invalid_argument("bad geometry text \"" + geometry + "\"");
    }
    window.resize(w, h);
    // move() places the frame's corner, which is what the text's position means.
    window.move(x, y);
}

MainWindow buildMainWindow(const std::string& bannerPath) {
    MainWindow window;
    window.root = std::make_unique<QWidget>();
    QWidget* root = window.root.get();
    // Read as a window named by its title, not as a filler.
    ui::setAccessibleRole(root, QAccessible::Window);

    // The window opens on the primary screen: the banner takes its device pixels.
    window.img = loadBanner(bannerPath, QGuiApplication::primaryScreen()->devicePixelRatio());

    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window stays freely resizable: the layout sets it no minimum.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    window.panel = new QLabel(root);
    window.panel->setPixmap(QPixmap::fromImage(window.img));
    window.panel->setAlignment(Qt::AlignCenter);
    window.panel->setAccessibleName(QStringLiteral("Quillmarsh banner"));
    // The strip keeps the label's own height and follows the window's width.
    window.panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(window.panel);

    window.view = new ui::MainView(root);
    ui::connectArchiveLinks(*window.view);
    root->setWindowTitle(QStringLiteral("Quillmarsh"));
    root->setWindowIcon(programIcon());
    // Above the banner, taking all that is left; it shrinks first when the window does.
    window.view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    layout->insertWidget(0, window.view, 1);

    const QSize screen = QGuiApplication::primaryScreen()->size();
    applyGeometry(*root, geometryText(screen.width(), screen.height()));
    return window;
}

int run() {
    // The program reads no arguments: Qt gets only a name, never the real command line.
    int argc = 1;
    char name[] = "quillmarsh";
    char* argv[] = {name, nullptr};
    qInstallMessageHandler(forwardQtMessage);
    DisplayWatch displayWatch;
    QApplication application(argc, argv);
    displayWatch.connected();
    // The Wayland app id and the X11 class hint then match quillmarsh.desktop, its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmarsh"));
    stopHoldingQtMessages();

    MainWindow window;
    try {
        window = buildMainWindow();
    } catch (const std::exception& e) {
        support::printErrorLine(std::string("quillmarsh: ") + e.what());
        return EXIT_FAILURE;
    }
    window.root->show();
    // A second after the window shows, which then has the cores to itself: a user takes longer
    // than that to paste a link, and a press before it is ready does not wait for it.
    std::optional<archive::BrowserWarmUp> warmUp;
    QTimer::singleShot(std::chrono::seconds(1), [&warmUp] { warmUp.emplace(); });
    const int status = application.exec();
    // The window has gone: heartbeats that live on until the end print nothing.
    support::silenceOutput();
    if (warmUp) warmUp->stop();
    // No browser or driver that a job left open outlives the window.
    archive::endAllBrowsers();
    warmUp.reset();
    return status;
}

}  // namespace quillmarsh::app
