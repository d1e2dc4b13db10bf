#include "bench/startup/first_paint.h"

#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmarsh::bench {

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
        if (event->type() == QEvent::Paint && !seen_) {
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

}  // namespace

void exitAtFirstPaint(QWidget& window) {
    window.installEventFilter(new FirstPaint(&window));
}

}  // namespace quillmarsh::bench
