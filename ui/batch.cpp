#include "ui/batch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "archive/archive_job.h"
#include "archive/browser_group.h"
#include "archive/outcome.h"
#include "support/console.h"
#include "support/thread_pool.h"
#include "ui/batch_guard.h"
#include "ui/main_view.h"
#include "ui/reasons.h"
#include "ui/threader.h"

namespace quillmarsh::ui {

namespace {

class Batch;

// Where the jobs' news goes: the batch, for as long as it lives. Read and cleared on the
// main thread only, so a job the window has gone without tells nobody.
struct Mailbox {
    Batch* batch = nullptr;
};

// Runs `deliver` on the main thread with the batch, unless it has gone by then.
template <typename Deliver>
void post(const std::shared_ptr<Mailbox>& mailbox, Deliver deliver) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;  // the program is ending
    QMetaObject::invokeMethod(
        app,
        [mailbox, deliver = std::move(deliver)] {
            if (mailbox->batch != nullptr) deliver(*mailbox->batch);
        },
        Qt::QueuedConnection);
}

// Runs `work` on a plain thread (so it takes no number from the program's thread names)
// while the main thread handles events, so that the window paints meanwhile.
void runBeside(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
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

// The browsers the last press started: they stay for the user to look at until the next
// press ends them. Main thread only.
std::shared_ptr<archive::BrowserGroup> leftOpen;

// The batch whose press is under way, and whether it has named its links yet: set and
// cleared on the main thread, read under the lock by a termination request's thread.
std::mutex runningMutex;
std::condition_variable runningChanged;
Batch* running = nullptr;

// One press's batch, from its first job to the dismissal of its box: its pool, its jobs'
// outcomes, its guard against input and its stop. Main thread only, but for its jobs, which
// tell it their steps and ends through the event queue.
class Batch {
public:
    Batch(std::vector<std::string> links, QWidget* owner, const BatchOptions& options);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Runs the jobs, waits for them, reports, and shows the box unless the batch was
    // stopped; true when it was.
    bool run();
    // Ends the batch's browsers, and the batch once its jobs have failed with them or
    // stoppedJobsBound has passed. The first stop is the one; once the jobs have all ended
    // by themselves, there is nothing to stop.
    void stop(StopReason reason);
    // Handles events until the batch has named its links.
    void awaitReport();
    bool reported() const { return reported_; }

private:
    static void runJob(const BatchOptions::ArchiveJob& job, const std::string& tweet,
                       std::size_t index, const std::shared_ptr<Mailbox>& mailbox,
                       const BatchOptions::ShowLink& showLink,
                       const archive::StartSession& startSession);
    void jobEnded(std::size_t index, const archive::LinkOutcome& outcome);
    void finishIfDone();
    void finish();

    const std::vector<std::string> links_;
    const BatchOptions options_;
    const BatchOptions::ArchiveJob job_;
    // Events run while the jobs do; should the owner go meanwhile, the box stands alone.
    const QPointer<QWidget> boxOwner_;
    BatchGuard guard_;
    const std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    // The sessions this press's jobs start.
    const std::shared_ptr<archive::BrowserGroup> browsers_ =
        std::make_shared<archive::BrowserGroup>();
    std::unique_ptr<support::ThreadPool> pool_;
    std::vector<LinkEnd> ends_;
    std::size_t unfinished_ = 0;
    std::optional<StopReason> stopped_;
    std::thread stopper_;  // ends the browsers once stopped
    bool browsersEnded_ = false;
    QTimer jobsBound_;
    bool reported_ = false;
    BatchReport report_;
    std::vector<QEventLoop*> waiting_;  // the waits that the report ends
};

BatchOptions::ArchiveJob jobOf(const BatchOptions& options) {
    if (options.archiveJob) return options.archiveJob;
    if (options.job) {
        return [plain = options.job](const std::string& tweet, const auto& /*report*/) {
            plain(tweet);
        };
    }
    return [](const std::string& tweet, const archive::ArchiveOptions& report) {
        archive::archiveTweets(tweet, report);
    };
}

Batch::Batch(std::vector<std::string> links, QWidget* owner, const BatchOptions& options)
    : links_(std::move(links)),
      options_(options),
      job_(jobOf(options)),
      boxOwner_(owner),
      guard_(owner != nullptr ? owner->window() : nullptr, options.closeGrace,
             [this](StopReason reason) { stop(reason); }) {
    mailbox_->batch = this;
    for (const std::string& link : links_) ends_.push_back({link, std::nullopt, false});
    jobsBound_.setSingleShot(true);
    QObject::connect(&jobsBound_, &QTimer::timeout, &jobsBound_, [this] { finishIfDone(); });
    const std::lock_guard lock(runningMutex);
    running = this;
}

Batch::~Batch() {
    mailbox_->batch = nullptr;
    if (stopper_.joinable()) stopper_.join();
    const std::lock_guard lock(runningMutex);
    running = nullptr;
    runningChanged.notify_all();
}

bool Batch::run() {
    // The last press's browsers end now; a stop meanwhile starts no job.
    if (const std::shared_ptr<archive::BrowserGroup> last = std::exchange(leftOpen, browsers_)) {
        runBeside([&last] { last->end(); });
    }
    if (!stopped_) {
        if (options_.showLink) {
            for (std::size_t i = 0; i < links_.size(); ++i) {
                options_.showLink(i, LinkState::Waiting, {});
            }
        }
        const std::size_t pool_size = 6;
        pool_ = std::make_unique<support::ThreadPool>(pool_size);
        unfinished_ = links_.size();
        for (std::size_t i = 0; i < links_.size(); ++i) {
            pool_->submit([job = job_, tweet = links_[i], i, mailbox = mailbox_,
                           show = options_.showLink,
                           start = browsers_->starter(options_.startSession)] {
                runJob(job, tweet, i, mailbox, show, start);
            });
        }
        pool_->close();
    }
    finishIfDone();
    // Paints, timers and the desktop's messages go on; the last job's end, or the end of
    // a stop, ends the wait.
    awaitReport();
    if (stopped_) return true;

    QMessageBox box(QMessageBox::Information, QStringLiteral("Archive"),
                    completionMessage(report_.counts), QMessageBox::Ok, boxOwner_.data());
    // The addresses and reasons are there to be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (!report_.details.empty()) {
        QStringList details;
        for (const std::string& line : report_.details)
            details.append(QString::fromStdString(line));
        box.setDetailedText(details.join(u'\n'));
    }
    box.exec();
    return false;
}

// On a worker: runs one job, telling its steps and its end; a failure still reaches the pool.
// It holds nothing of the batch but the mailbox, since the window may go without it.
void Batch::runJob(const BatchOptions::ArchiveJob& job, const std::string& tweet, std::size_t index,
                   const std::shared_ptr<Mailbox>& mailbox, const BatchOptions::ShowLink& showLink,
                   const archive::StartSession& startSession) {
    const auto show = [&](LinkState shown, QString detail) {
        if (!showLink) return;
        post(mailbox, [showLink, index, shown, detail = std::move(detail)](Batch&) {
            showLink(index, shown, detail);
        });
    };
    std::optional<archive::LinkOutcome> told;
    const auto tell = [&](const archive::LinkOutcome& outcome) {
        told = outcome;
        auto [shown, detail] = shownOutcome(outcome, tweet);
        show(shown, std::move(detail));
    };
    // Told however the job ends, by return or by failure.
    class Ended {
    public:
        Ended(const std::shared_ptr<Mailbox>& mailbox, std::size_t index,
              const std::optional<archive::LinkOutcome>& told)
            : mailbox_(mailbox), index_(index), told_(told) {}
        ~Ended() {
            post(mailbox_, [index = index_, outcome = told_.value_or(archive::LinkOutcome{})](
                               Batch& batch) { batch.jobEnded(index, outcome); });
        }
        Ended(const Ended&) = delete;
        Ended& operator=(const Ended&) = delete;

    private:
        const std::shared_ptr<Mailbox>& mailbox_;
        const std::size_t index_;
        const std::optional<archive::LinkOutcome>& told_;
    };
    const Ended ended(mailbox, index, told);
    archive::ArchiveOptions report;
    report.startSession = startSession;
    report.stepStarted = [&](archive::Step step) {
        show(LinkState::Working, QString::fromStdString(stepWords(step)));
    };
    report.finished = tell;
    try {
        job(tweet, report);
    } catch (...) {
        // A job that told nothing: what it threw is all there is.
        if (!told) {
            archive::LinkOutcome outcome;
            outcome.failure = archive::currentFailure(archive::Step::Starting, {});
            tell(outcome);
        }
        throw;
    }
    if (!told) {
        archive::LinkOutcome outcome;
        outcome.kind = archive::LinkOutcome::Kind::Archived;
        tell(outcome);
    }
}

void Batch::jobEnded(std::size_t index, const archive::LinkOutcome& outcome) {
    ends_[index].outcome = outcome;
    --unfinished_;
    finishIfDone();
}

void Batch::stop(StopReason reason) {
    if (stopped_ || reported_) return;
    stopped_ = reason;
    // The jobs the stop ends, however each then ends: failing, or catching the failure as
    // the embed retrieval does and writing its record.
    for (LinkEnd& end : ends_) end.stopped = !end.outcome.has_value();
    std::function<void()> stopBrowsers = options_.stopBrowsers;
    if (!stopBrowsers) stopBrowsers = [browsers = browsers_] { browsers->end(); };
    // A plain thread, so it takes no number from the program's thread names.
    stopper_ = std::thread([stopBrowsers = std::move(stopBrowsers), mailbox = mailbox_] {
        stopBrowsers();
        post(mailbox, [](Batch& batch) {
            batch.browsersEnded_ = true;
            batch.finishIfDone();
        });
    });
    jobsBound_.start(options_.stoppedJobsBound);
}

void Batch::finishIfDone() {
    if (reported_) return;
    const bool jobsDone = unfinished_ == 0;
    // The browsers' end has bounds of its own; the program must not go before its browsers.
    const bool done = stopped_ ? browsersEnded_ && (jobsDone || !jobsBound_.isActive()) : jobsDone;
    if (done) finish();
}

void Batch::finish() {
    if (stopper_.joinable()) stopper_.join();
    if (pool_ && unfinished_ > 0) {
        // Jobs that outlast their browsers are left to end by themselves; their pool goes
        // once they have, or with the program.
        mailbox_->batch = nullptr;
        std::thread([pool = std::move(pool_)] { pool->join(); }).detach();
    } else if (pool_) {
        pool_->join();
    }
    guard_.jobsEnded();
    report_ = reportOf(ends_);
    for (const std::string& line : report_.errorLines) support::printErrorLine(line);
    {
        const std::lock_guard lock(runningMutex);
        reported_ = true;
        runningChanged.notify_all();
    }
    for (QEventLoop* loop : waiting_) loop->quit();
}

void Batch::awaitReport() {
    if (reported_) return;
    QEventLoop loop;
    waiting_.push_back(&loop);
    loop.exec();
    std::erase(waiting_, &loop);
}

}  // namespace

void archiveLinks(MainView& view, const BatchOptions& options) {
    // Only a call from code can get here during a press: the window takes no input then.
    if (running != nullptr) return;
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
    if (Batch(links, view.window(), shown).run()) return;
    // Lives on by itself until the program ends.
    new Threader(nullptr);
}

void connectArchiveLinks(MainView& view) {
    QObject::connect(view.button2, &QPushButton::clicked, &view, [&view] { archiveLinks(view); });
}

void multiprocessTweets(const std::vector<std::string>& tweetList, QWidget* owner,
                        const BatchOptions& options) {
    if (running != nullptr) return;
    Batch(tweetList, owner, options).run();
}

void stopBatchForTermination(std::chrono::milliseconds bound) {
    std::unique_lock lock(runningMutex);
    if (running == nullptr || running->reported()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [batch = running] {
            if (running == batch) batch->stop(StopReason::termination);
        },
        Qt::QueuedConnection);
    runningChanged.wait_for(lock, bound, [] { return running == nullptr || running->reported(); });
}

void stopBatchOnMainThread() {
    if (running == nullptr || running->reported()) return;
    // The batch may be stopped already: then this waits for that stop's end.
    Batch* const batch = running;
    batch->stop(StopReason::sessionEnd);
    batch->awaitReport();
}

}  // namespace quillmarsh::ui
