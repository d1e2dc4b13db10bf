#include "ui/batch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <atomic>

#include "archive/archive_job.h"
#include "support/console.h"
#include "support/escape.h"
#include "support/thread_pool.h"
#include "ui/batch_guard.h"
#include "ui/main_view.h"
#include "ui/threader.h"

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

// What the failure line shows as itself: all but C0, DEL and C1, and the two Unicode line
// breaks that some readers honour.
bool notControl(char32_t c) {
    return !(c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029);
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

void connectArchiveLinks(MainView& view) {
    QObject::connect(view.button2, &QPushButton::clicked, &view, [&view] { archiveLinks(view); });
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
    // Between the quotes the link reads back exactly: its backslashes and quotes are escaped.
    return "Could not archive \"" + support::escapeUnprintable(tweet, notControl, "\\\"") +
           "\": " + support::escapeUnprintable(reason, notControl);
}

void multiprocessTweets(const std::vector<std::string>& tweetList, QWidget* owner,
                        const BatchOptions& options) {
    if (batchRunning) return;
    const Raised running(batchRunning);
    BatchGuard guard(owner != nullptr ? owner->window() : nullptr);
    // Events run while the jobs do; should the owner go meanwhile, the box stands alone.
    const QPointer<QWidget> boxOwner(owner);

    // The links as submitted, whatever happens to the list while the window waits.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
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

}  // namespace quillmarsh::ui
