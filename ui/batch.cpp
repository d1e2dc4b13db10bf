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
#include "archive/outcome.h"
#include "support/console.h"
#include "support/escape.h"
#include "support/thread_pool.h"
#include "support/utf8.h"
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
    explicit BatchState(std::size_t jobs) : unfinished(jobs), ended(jobs), outcomes(jobs) {}

    std::atomic<std::size_t> unfinished;
    std::mutex mutex;
    std::vector<char> ended;                                    // per job
    std::vector<std::optional<archive::LinkOutcome>> outcomes;  // per job; set as it ends
    bool abandoned = false;  // the window went without the jobs: nobody to wake
};

// Runs `show` on the main thread, unless the window has gone without the batch by then.
void onMainThread(const std::shared_ptr<BatchState>& state, std::function<void()> show) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, show = std::move(show)] {
            bool abandoned = false;
            {
                const std::lock_guard lock(state->mutex);
                abandoned = state->abandoned;
            }
            if (!abandoned) show();
        },
        Qt::QueuedConnection);
}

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

// Long text as the window shows it: its start and its end, the middle elided, so that a
// link of a megabyte lays out at once; the error output keeps it whole.
std::string shortened(std::string_view text) {
    constexpr std::size_t kHead = 120;  // characters
    constexpr std::size_t kTail = 60;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); at += support::decodeUtf8At(text, at).length) {
        ++characters;
    }
    if (characters <= kHead + kTail + 1) return std::string(text);
    std::size_t headEnd = 0;
    std::size_t tailStart = 0;
    std::size_t seen = 0;
    for (std::size_t at = 0; at < text.size(); at += support::decodeUtf8At(text, at).length) {
        if (seen == kHead) headEnd = at;
        if (seen == characters - kTail) {
            tailStart = at;
            break;
        }
        ++seen;
    }
    std::string out(text.substr(0, headEnd));
    out += "\u2026";
    out += text.substr(tailStart);
    return out;
}

// The field's state and detail for what became of a link.
std::pair<LinkState, QString> shownOutcome(const archive::LinkOutcome& outcome,
                                           std::string_view tweet) {
    using Kind = archive::LinkOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Archived:
            return {LinkState::Archived, QString::fromStdString(shortened(outcome.archiveAddress))};
        case Kind::ArchivedWithoutEmbed:
            return {LinkState::ArchivedWithoutEmbed,
                    QString::fromStdString(plainReason(*outcome.failure, tweet))};
        case Kind::NotArchived:
            break;
    }
    return {LinkState::NotArchived, QString::fromStdString(plainReason(*outcome.failure, tweet))};
}

// Runs one job, noting its steps and its outcome; a failure still reaches the pool.
void runJob(const BatchOptions::ArchiveJob& job, const std::string& tweet,
            const std::shared_ptr<BatchState>& state, std::size_t index,
            const BatchOptions::ShowLink& showLink) {
    BatchState& batch = *state;
    const JobEnd end(batch, index);
    const auto show = [&](LinkState shown, QString detail) {
        if (showLink) {
            onMainThread(state, [showLink, index, shown, detail = std::move(detail)] {
                showLink(index, shown, detail);
            });
        }
    };
    const auto noteOutcome = [&](const archive::LinkOutcome& outcome) {
        {
            const std::lock_guard lock(batch.mutex);
            batch.outcomes[index] = outcome;
        }
        auto [shown, detail] = shownOutcome(outcome, tweet);
        show(shown, std::move(detail));
    };
    const auto told = [&] {
        const std::lock_guard lock(batch.mutex);
        return batch.outcomes[index].has_value();
    };
    archive::ArchiveOptions report;
    report.stepStarted = [&](archive::Step step) {
        show(LinkState::Working, QString::fromStdString(stepWords(step)));
    };
    report.finished = noteOutcome;
    try {
        job(tweet, report);
    } catch (...) {
        // A job that told nothing: what it threw is all there is.
        if (!told()) {
            archive::LinkOutcome outcome;
            outcome.failure = archive::currentFailure(archive::Step::Starting, {});
            noteOutcome(outcome);
        }
        throw;
    }
    if (!told()) {
        archive::LinkOutcome outcome;
        outcome.kind = archive::LinkOutcome::Kind::Archived;
        noteOutcome(outcome);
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

using support::showsAsItself;

}  // namespace

void archiveLinks(MainView& view, const BatchOptions& options) {
    // Only a call from code can get here during a press: the window takes no input then.
    if (pressInProgress) return;
    const Raised pressing(pressInProgress);
    const std::vector<std::string>& links = view.getTweetList();
    // Each field tells its own link's fate; an empty one tells none.
    for (std::size_t field = 0; field < MainView::kFields; ++field) {
        view.showLinkState(field, LinkState::None);
    }
    BatchOptions shown = options;
    if (!shown.showLink) {
        shown.showLink = [view = QPointer<MainView>(&view), fields = view.linkFields()](
                             std::size_t link, LinkState state, const QString& detail) {
            if (view) view->showLinkState(fields[link], state, detail);
        };
    }
    // A stopped batch closes the window: no heartbeat is started for it.
    if (runBatch(links, view.window(), shown)) return;
    // Lives on by itself until the program ends.
    new Threader(nullptr);
}

void connectArchiveLinks(MainView& view) {
    QObject::connect(view.button2, &QPushButton::clicked, &view, [&view] { archiveLinks(view); });
}

QString completionMessage(const BatchCounts& counts) {
    QString message = QStringLiteral("Operation Completed");
    const auto line = [&](std::size_t links, const char* one, const char* many) {
        if (links == 1) message += QStringLiteral("\n1 link ") + QString::fromUtf8(one);
        if (links > 1) {
            message += QStringLiteral("\n%1 links ").arg(static_cast<qulonglong>(links)) +
                       QString::fromUtf8(many);
        }
    };
    line(counts.archived, "was archived.", "were archived.");
    line(counts.withoutEmbed, "was archived without its embed code.",
         "were archived without their embed code.");
    line(counts.failed, "could not be archived.", "could not be archived.");
    return message;
}

std::string archivedLine(std::string_view tweet, std::string_view address) {
    std::string line =
        "Archived \"" + support::escapeUnprintable(tweet, showsAsItself, "\\\"") + "\"";
    if (!address.empty()) line += ": " + support::escapeUnprintable(address, showsAsItself);
    return line;
}

std::string embedMissedLine(std::string_view tweet, std::string_view reason) {
    return "Archived without its embed code \"" +
           support::escapeUnprintable(tweet, showsAsItself, "\\\"") +
           "\": " + support::escapeUnprintable(reason, showsAsItself);
}

std::string failureLine(std::string_view tweet, std::string_view reason) {
    // Between the quotes the link reads back exactly: its backslashes and quotes are escaped.
    return "Could not archive \"" + support::escapeUnprintable(tweet, showsAsItself, "\\\"") +
           "\": " + support::escapeUnprintable(reason, showsAsItself);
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
    BatchOptions::ArchiveJob job = options.archiveJob;
    if (!job && options.job) {
        job = [plain = options.job](const std::string& tweet, const auto& /*report*/) {
            plain(tweet);
        };
    } else if (!job) {
        job = [](const std::string& tweet, const archive::ArchiveOptions& report) {
            archive::archiveTweets(tweet, report);
        };
    }

    const auto state = std::make_shared<BatchState>(links.size());
    if (options.showLink) {
        for (std::size_t i = 0; i < links.size(); ++i) options.showLink(i, LinkState::Waiting, {});
    }
    const std::size_t pool_size = 6;
    auto pool = std::make_unique<support::ThreadPool>(pool_size);
    for (std::size_t i = 0; i < links.size(); ++i) {
        pool->submit([job, tweet = links[i], state, i, show = options.showLink] {
            runJob(job, tweet, state, i, show);
        });
    }
    pool->close();
    // The jobs' end, once: after the wait below, or from within it when the session ends and
    // the process may not outlive the message that says so.
    std::optional<bool> stopped;
    QStringList details;
    BatchCounts counts;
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

        const std::lock_guard lock(state->mutex);
        for (std::size_t i = 0; i < links.size(); ++i) {
            const std::optional<archive::LinkOutcome>& outcome = state->outcomes[i];
            using Kind = archive::LinkOutcome::Kind;
            // One the stop ended is not archived, even one that then wrote its record, nor one
            // still running when the window goes: a failed link must not pass for an archived
            // one. One that failed by itself keeps its own reason.
            const bool failedByItself = outcome && outcome->kind == Kind::NotArchived;
            const bool stoppedHere =
                !outcome || (stop && endedBeforeStop[i] == 0 && !failedByItself);
            if (!stoppedHere && outcome->kind == Kind::Archived) {
                ++counts.archived;
                details.append(QString::fromStdString(
                    archivedLine(shortened(links[i]), shortened(outcome->archiveAddress))));
                continue;
            }
            if (!stoppedHere && outcome->kind == Kind::ArchivedWithoutEmbed) {
                ++counts.withoutEmbed;
                details.append(QString::fromStdString(embedMissedLine(
                    shortened(links[i]), plainReason(*outcome->failure, links[i]))));
                continue;
            }
            ++counts.failed;
            const std::string reason = stoppedHere ? std::string(webdriver::kAskedToStop)
                                                   : plainReason(*outcome->failure, links[i]);
            const std::string words = stoppedHere ? reason : outcome->failure->words;
            // The box tells the user in plain words; the error output keeps the remote end's
            // own beside them, for whoever reports a fault.
            details.append(QString::fromStdString(failureLine(shortened(links[i]), reason)));
            support::printErrorLine(
                failureLine(links[i], words == reason ? reason : reason + " (" + words + ")"));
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

    QMessageBox box(QMessageBox::Information, QStringLiteral("Archive"), completionMessage(counts),
                    QMessageBox::Ok, boxOwner.data());
    // The addresses and reasons are there to be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (!details.isEmpty()) {
        box.setDetailedText(details.join(u'\n'));
    }
    box.exec();
    return false;
}

}  // namespace

}  // namespace quillmarsh::ui
