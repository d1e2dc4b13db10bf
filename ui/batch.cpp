#include "ui/batch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "archive/archive_job.h"
#include "archive/page_error.h"
#include "support/console.h"
#include "support/escape.h"
#include "support/thread_pool.h"
#include "ui/batch_guard.h"
#include "ui/main_view.h"
#include "ui/reasons.h"
#include "ui/termination_stop.h"
#include "ui/threader.h"
#include "webdriver/process/registry.h"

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

// What the jobs of a batch share with the main thread. Held by the jobs too, so that a
// job the window has gone without still has it.
struct BatchState {
    explicit BatchState(std::size_t jobs)
        : unfinished(jobs), ended(jobs), failures(jobs), sites(jobs), embedMissed(jobs) {}

    std::atomic<std::size_t> unfinished;
    std::mutex mutex;
    std::vector<char> ended;                              // per job
    std::vector<std::optional<std::string>> failures;     // per job; set when it failed
    std::vector<std::string> sites;                       // per job; the failed page's site
    std::vector<std::optional<std::string>> embedMissed;  // per job; why, when missed
    bool abandoned = false;  // the window went without the jobs: nobody to wake
};

// Wakes the main thread's wait for more events; any posted event ends it.
void wakeMainThread() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// Counts a job out when it ends, by return or by failure; the last one wakes the main thread.
class JobEnd {
public:
    JobEnd(BatchState& state, std::size_t index) : state_(state), index_(index) {}
    ~JobEnd() {
        const std::lock_guard lock(state_.mutex);
        state_.ended[index_] = 1;
        if (state_.unfinished.fetch_sub(1) == 1 && !state_.abandoned) wakeMainThread();
    }
    JobEnd(const JobEnd&) = delete;
    JobEnd& operator=(const JobEnd&) = delete;

private:
    BatchState& state_;
    const std::size_t index_;
};

// Runs one job, noting how it failed; the failure still reaches the pool.
void runJob(const BatchOptions::ReportingJob& job, const std::string& tweet, BatchState& state,
            std::size_t index) {
    const JobEnd end(state, index);
    try {
        job(tweet, [&state, index](const std::string& reason) {
            const std::lock_guard lock(state.mutex);
            state.embedMissed[index] = reason;
        });
    } catch (const std::exception& failure) {
        const std::lock_guard lock(state.mutex);
        state.failures[index] = failure.what();
        if (const auto* onPage = dynamic_cast<const archive::PageError*>(&failure)) {
            state.sites[index] = onPage->site();
        }
        throw;
    } catch (...) {
        const std::lock_guard lock(state.mutex);
        state.failures[index] = "unknown failure";
        throw;
    }
}

// Handles events until done() holds; a timer wakes the wait when `until` comes.
void waitUntil(const std::function<bool()>& done,
               std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    while (!done() && !(until && std::chrono::steady_clock::now() >= *until)) {
        // A timer may fire a little early: then the wait would have nothing left to end it.
        if (until && !deadline.isActive()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *until - std::chrono::steady_clock::now());
            deadline.start(std::max(left, std::chrono::milliseconds(1)));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// Ends the batch's browsers on a thread of its own, so the window paints meanwhile, and
// waits for that and, within the bound, for the jobs to fail with them. Whether every job
// ended.
bool stopBatch(BatchState& state, const BatchOptions& options) {
    std::atomic<bool> browsersEnded{false};
    // A plain thread, so it takes no number from the program's thread names.
    std::thread stopper([&] {
        if (options.stopBrowsers) {
            options.stopBrowsers();
        } else {
            webdriver::shutdownAll();
        }
        browsersEnded = true;
        wakeMainThread();
    });
    const auto until = std::chrono::steady_clock::now() + options.stoppedJobsBound;
    waitUntil([&] { return state.unfinished.load() == 0; }, until);
    // The shutdown has bounds of its own; the program must not go before its browsers.
    waitUntil([&] { return browsersEnded.load(); });
    stopper.join();
    return state.unfinished.load() == 0;
}

// Ends the browsers that earlier presses left open, on a thread of its own so that the
// window paints meanwhile; at most one press's browsers live at a time.
void endPreviousBrowsers() {
    std::atomic<bool> ended{false};
    // A plain thread, so it takes no number from the program's thread names.
    std::thread ender([&] {
        webdriver::shutdownAll();
        ended = true;
        wakeMainThread();
    });
    waitUntil([&] { return ended.load(); });
    ender.join();
}

// The batch; true when it was stopped, so that the window goes without its box.
bool runBatch(const std::vector<std::string>& tweetList, QWidget* owner,
              const BatchOptions& options);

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
    // A stopped batch closes the window: no heartbeat is started for it.
    if (runBatch(links, view.window(), options)) return;
    // Lives on by itself until the program ends.
    new Threader(nullptr);
}

void connectArchiveLinks(MainView& view) {
    QObject::connect(view.button2, &QPushButton::clicked, &view, [&view] { archiveLinks(view); });
}

QString completionMessage(std::size_t failed, std::size_t total, std::size_t embedMissed) {
    QString message = QStringLiteral("Operation Completed");
    if (failed > 0) {
        message += QStringLiteral("\n%1 of %2 links could not be archived.")
                       .arg(static_cast<qulonglong>(failed))
                       .arg(static_cast<qulonglong>(total));
    }
    if (embedMissed > 0) {
        message += QStringLiteral("\n%1 of %2 links were archived without their embed code.")
                       .arg(static_cast<qulonglong>(embedMissed))
                       .arg(static_cast<qulonglong>(total));
    }
    return message;
}

std::string embedMissedLine(std::string_view tweet, std::string_view reason) {
    return "Archived without its embed code \"" +
           support::escapeUnprintable(tweet, notControl, "\\\"") +
           "\": " + support::escapeUnprintable(reason, notControl);
}

std::string failureLine(std::string_view tweet, std::string_view reason) {
    // Between the quotes the link reads back exactly: its backslashes and quotes are escaped.
    return "Could not archive \"" + support::escapeUnprintable(tweet, notControl, "\\\"") +
           "\": " + support::escapeUnprintable(reason, notControl);
}

void multiprocessTweets(const std::vector<std::string>& tweetList, QWidget* owner,
                        const BatchOptions& options) {
    runBatch(tweetList, owner, options);
}

namespace {

bool runBatch(const std::vector<std::string>& tweetList, QWidget* owner,
              const BatchOptions& options) {
    if (batchRunning) return false;
    const Raised running(batchRunning);
    BatchGuard guard(owner != nullptr ? owner->window() : nullptr, options.closeGrace);
    TerminationWatch termination;
    // The last press's browsers stay for the user to look at until the next press.
    endPreviousBrowsers();
    // Events run while the jobs do; should the owner go meanwhile, the box stands alone.
    const QPointer<QWidget> boxOwner(owner);

    // The links as submitted, whatever happens to the list while the window waits.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::vector<std::string> links = tweetList;
    BatchOptions::ReportingJob job = options.reportingJob;
    if (!job && options.job) {
        job = [plain = options.job](const std::string& tweet, const auto& /*embedMissed*/) {
            plain(tweet);
        };
    } else if (!job) {
        job = [](const std::string& tweet, const std::function<void(const std::string&)>& missed) {
            archive::ArchiveOptions archive;
            archive.embedMissed = missed;
            archive::archiveTweets(tweet, archive);
        };
    }

    const auto state = std::make_shared<BatchState>(links.size());
    const std::size_t pool_size = 6;
    auto pool = std::make_unique<support::ThreadPool>(pool_size);
    for (std::size_t i = 0; i < links.size(); ++i) {
        pool->submit([job, tweet = links[i], state, i] { runJob(job, tweet, *state, i); });
    }
    pool->close();
    // The jobs' end, once: after the wait below, or from within it when the session ends and
    // the process may not outlive the message that says so.
    std::optional<bool> stopped;
    QStringList details;
    QStringList missedDetails;
    const auto endJobs = [&] {
        if (stopped.has_value()) return;
        const bool stop = state->unfinished.load() > 0;
        stopped = stop;
        // The jobs the stop ends, however each then ends: failing, or catching the failure as
        // the embed retrieval does and writing its record.
        std::vector<char> endedBeforeStop;
        if (stop) {
            const std::lock_guard lock(state->mutex);
            endedBeforeStop = state->ended;
        }
        const bool leftBehind = stop && !stopBatch(*state, options);
        if (leftBehind) {
            // Jobs that outlast their browsers are left to end by themselves; their pool goes
            // once they have, or with the program.
            {
                const std::lock_guard lock(state->mutex);
                state->abandoned = true;
            }
            std::thread([pool = std::move(pool)] { pool->join(); }).detach();
        } else {
            pool->join();
        }
        guard.jobsEnded();

        // A failed link must not pass for an archived one.
        {
            const std::lock_guard lock(state->mutex);
            for (std::size_t i = 0; i < links.size(); ++i) {
                std::optional<std::string> failure = state->failures[i];
                // One the stop ended is not archived either, nor one still running when the
                // window goes.
                if (!failure && stop && endedBeforeStop[i] == 0) {
                    failure = webdriver::kAskedToStop;
                }
                if (!failure) {
                    if (const auto& missed = state->embedMissed[i]) {
                        missedDetails.append(QString::fromStdString(embedMissedLine(
                            links[i], plainReason(*missed, archive::siteOf(links[i])))));
                    }
                    continue;
                }
                // The box tells the user in plain words; the error output keeps the remote
                // end's own beside them, for whoever reports a fault.
                const std::string reason = plainReason(*failure, state->sites[i]);
                details.append(QString::fromStdString(failureLine(links[i], reason)));
                support::printErrorLine(failureLine(
                    links[i], reason == *failure ? reason : reason + " (" + *failure + ")"));
            }
        }
    };
    termination.stopHereWith(endJobs);
    // Paints, timers and the desktop's messages go on; the last job's end, or a close
    // request that has waited long enough, wakes the loop.
    waitUntil([&] {
        return stopped.has_value() || state->unfinished.load() == 0 || guard.stopDue() ||
               termination.requested();
    });
    endJobs();
    // The user asked to close, or a termination request came: no box.
    if (termination.linksNamed() || *stopped) return true;

    QMessageBox box(QMessageBox::Information, QStringLiteral("Archive"),
                    completionMessage(static_cast<std::size_t>(details.size()), links.size(),
                                      static_cast<std::size_t>(missedDetails.size())),
                    QMessageBox::Ok, boxOwner.data());
    details.append(missedDetails);
    if (!details.isEmpty()) {
        box.setDetailedText(details.join(u'\n'));
    }
    box.exec();
    return false;
}

}  // namespace

}  // namespace quillmarsh::ui
