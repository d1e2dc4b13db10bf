// Linked into a Qt program, ends it right after its first top-level window's first paint has
// been flushed to the server, and tells the bench when that was. It hooks itself in as the
// application starts, so the program under test runs its own start-up unchanged.
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The bench's pipe, if it gave one: the moment of the paint goes there, so that the time to
// it leaves out what ending the process costs (with a supervising parent, two processes end).
void tellPaintTime() {
    const char* fd = std::getenv("QUILLMARSH_PAINT_FD");
    if (fd == nullptr) return;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    if (::write(std::stoi(fd), &now, sizeof now) != sizeof now) std::_Exit(3);
}

class FirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_ && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            seen_ = true;
            // The children paint and the backing store flushes within the same sync; a zero
            // timer runs after all of it. _Exit skips teardown, which neither side measures.
            QTimer::singleShot(0, [] {
                tellPaintTime();
                std::fflush(nullptr);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

void watchForFirstPaint() {
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new FirstPaint(application));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchForFirstPaint)
