#include "ui/batch.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWindow>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "archive/archive_job.h"
#include "support/console.h"
#include "support/thread_pool.h"
#include "support/utf8.h"
#include "ui/main_view.h"

namespace quillmarsh::ui {

namespace {

// Main thread only, like everything the front end holds.
bool pressInProgress = false;
bool batchRunning = false;

// Sets a flag for as long as it lives.
class Raised {
public:
    explicit Raised(bool& flag) : flag_(flag) { flag_ = true; }
    ~Raised() { flag_ = false; }
    Raised(const Raised&) = delete;
    Raised& operator=(const Raised&) = delete;

private:
    bool& flag_;
};

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::HoverMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::GestureOverride:
            return true;
        default:
            return false;
    }
}

// The front end's side of a batch, from its first job to the dismissal of its box.
//
// Input is dropped rather than held back (QEventLoop::ExcludeUserInputEvents only defers
// it): a click or a key put off until the batch's end would reach the box, or start the
// next batch, unseen by the user who gave it.
class BatchGuard : public QObject {
public:
    // window may be null: then every window of the program is busy.
    explicit BatchGuard(QWidget* window) : window_(window), oneWindow_(window != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }

    ~BatchGuard() override {
        jobsEnded();
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued, as a blocked event queue would have delivered it: once the handler that
        // runs the batch has returned.
        if (closeKept_ && window_ != nullptr) {
            QWidget* window = window_;
            QMetaObject::invokeMethod(
                window, [window] { window->close(); }, Qt::QueuedConnection);
        }
    }

    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

    // Input and the usual cursor come back, for the box; a close request is still kept.
    void jobsEnded() {
        if (!busy_) return;
        busy_ = false;
        QGuiApplication::restoreOverrideCursor();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && oneWindow_ && watched == window_) {
            closeKept_ = true;
            event->ignore();
            return true;
        }
        return busy_ && isUserInput(event->type()) && inWindow(watched);
    }

private:
    bool inWindow(const QObject* object) const {
        if (oneWindow_ && window_ == nullptr) return false;  // the window has gone
        // Shortcuts and actions are no widgets: their owner tells.
        for (const QObject* o = object; o != nullptr; o = o->parent()) {
            if (o->isWidgetType()) {
                return !oneWindow_ || static_cast<const QWidget*>(o)->window() == window_;
            }
            if (o->isWindowType()) {
                return !oneWindow_ || o == window_->windowHandle();
            }
        }
        return false;
    }

    QPointer<QWidget> window_;
    const bool oneWindow_;
    bool busy_ = true;
    bool closeKept_ = false;
};

// Counts a job out when it ends, by return or by failure; the last one wakes the main thread.
class JobEnd {
public:
    explicit JobEnd(std::atomic<std::size_t>& unfinished) : unfinished_(unfinished) {}
    ~JobEnd() {
        if (unfinished_.fetch_sub(1) == 1) {
            // Any posted event ends the main thread's wait for more events.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        }
    }
    JobEnd(const JobEnd&) = delete;
    JobEnd& operator=(const JobEnd&) = delete;

private:
    std::atomic<std::size_t>& unfinished_;
};

// C0, DEL and C1, and the two Unicode line breaks that some readers honour.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// Control characters and bytes that are no UTF-8 as escapes. A quoted text also escapes
// the backslash and the double quote, so that the text between the quotes reads back exactly.
std::string escapeControls(std::string_view text, bool quoted) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const support::CodePoint cp = support::decodeUtf8At(text, at);
        const char32_t c = cp.value;
        if (quoted && cp.valid && (c == U'\\' || c == U'"')) {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (cp.valid && c == U'\n') {
            out.append("\\n");
        } else if (cp.valid && c == U'\r') {
            out.append("\\r");
        } else if (cp.valid && c == U'\t') {
            out.append("\\t");
        } else if (!cp.valid || isControl(c)) {
            std::array<char, 12> escape{};
            const char* format = c < 0x100 ? "\\x%02x" : "\\u%04x";
            std::snprintf(escape.data(), escape.size(), format, static_cast<std::uint32_t>(c));
            out.append(escape.data());
        } else {
            out.append(text.substr(at, cp.length));
        }
        at += cp.length;
    }
    return out;
}

}  // namespace

void archiveLinks(MainView& view, const BatchOptions& options) {
    // Only a call from code can get here during a press: the window takes no input then.
    if (pressInProgress) return;
    const Raised pressing(pressInProgress);
    const std::vector<std::string>& links = view.getTweetList();
    multiprocessTweets(links, view.window(), options);
    // Lives on by itself until the program ends.
    new Threader(nullptr, options.heartbeatSleep);
}

QString completionMessage(std::size_t failed, std::size_t total) {
    QString message = QStringLiteral("Operation Completed");
    if (failed > 0) {
        message += QStringLiteral("\n%1 of %2 links could not be archived.")
                       .arg(static_cast<qulonglong>(failed))
                       .arg(static_cast<qulonglong>(total));
    }
    return message;
}

std::string failureLine(std::string_view tweet, std::string_view reason) {
    return "Could not archive \"" + escapeControls(tweet, true) +
           "\": " + escapeControls(reason, false);
}

void multiprocessTweets(const std::vector<std::string>& tweetList, QWidget* owner,
                        const BatchOptions& options) {
    if (batchRunning) return;
    const Raised running(batchRunning);
    BatchGuard guard(owner != nullptr ? owner->window() : nullptr);
    // Events run while the jobs do; should the owner go meanwhile, the box stands alone.
    const QPointer<QWidget> boxOwner(owner);

    // The links as submitted, whatever happens to the list while the window waits.
    const std::vector<std::string> links = tweetList;
    const auto job =
        options.job ? options.job : [](const std::string& tweet) { archive::archiveTweets(tweet); };

    // Declared before the pool, which waits for its jobs when it goes.
    std::atomic<std::size_t> unfinished = links.size();
    const std::size_t pool_size = 6;
    support::ThreadPool pool(pool_size);
    for (const std::string& tweet : links) {
        pool.submit([job, tweet, &unfinished] {
            const JobEnd end(unfinished);
            job(tweet);
        });
    }
    pool.close();
    // Paints, timers and the desktop's messages go on; the last job's end wakes the loop.
    while (unfinished.load() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    pool.join();
    guard.jobsEnded();

    // A failed link must not pass for an archived one.
    const std::vector<support::JobOutcome> outcomes = pool.outcomes();
    QStringList details;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!outcomes[i].failed) continue;
        const std::string line = failureLine(links[i], outcomes[i].description);
        details.append(QString::fromStdString(line));
        support::printErrorLine(line);
    }

    QMessageBox box(QMessageBox::Information, QStringLiteral("Archive"),
                    completionMessage(static_cast<std::size_t>(details.size()), outcomes.size()),
                    QMessageBox::Ok, boxOwner.data());
    if (!details.isEmpty()) {
        box.setDetailedText(details.join(u'\n'));
    }
    box.exec();
}

Threader::Threader(std::nullptr_t /*group*/, std::function<void(double seconds)> sleep)
    : sleep_(sleep ? std::move(sleep) : support::sleepSeconds) {
    support::printLine("started");
    setDaemon(true);
    start();
}

void Threader::run() {
    for (;;) {
        support::printLine("Current Thread: " + name());
        sleep_(kPeriodSeconds);
    }
}

}  // namespace quillmarsh::ui
