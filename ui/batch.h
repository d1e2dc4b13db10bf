#pragma once

#include <QWidget>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_job.h"
#include "ui/batch_guard.h"
#include "ui/batch_report.h"
#include "ui/main_view.h"

namespace quillmarsh::ui {

// Once a stopped batch's browsers are being ended, how long the window waits for its jobs
// to fail with them before it goes without them.
inline constexpr std::chrono::milliseconds kStoppedJobsBound{15'000};

// What a test may change; the program runs with the defaults.
struct BatchOptions {
    // The job run for each link, told through `report` which step it is at and how it ended.
    using ArchiveJob =
        std::function<void(const std::string& tweet, const archive::ArchiveOptions& report)>;
    // A job that tells nothing: the link counts as archived when it returns, as not archived
    // when it fails. Empty, with archiveJob empty too, means archive::archiveTweets.
    std::function<void(const std::string& tweet)> job;
    // Ends every session and driver of the batch when it is stopped; empty means the
    // press's own browsers (archive::BrowserGroup).
    std::function<void()> stopBrowsers = {};
    // How the jobs start their sessions; empty means the real browser.
    archive::StartSession startSession = {};
    std::chrono::milliseconds closeGrace = kCloseGrace;
    std::chrono::milliseconds stoppedJobsBound = kStoppedJobsBound;
    // Takes the place of job.
    ArchiveJob archiveJob = {};
    // Shows link `link` (its place in the list) in `state`, on the main thread, as the batch
    // goes: waiting, the step it works at, what became of it. archiveLinks shows it in the
    // link's field.
    using ShowLink = std::function<void(std::size_t link, LinkState state, const QString& detail)>;
    ShowLink showLink = {};
};

// The "Archive Links" command: gathers the links, archives them all at once, then starts a
// heartbeat thread. Runs on the main thread; the window is busy until the box is dismissed.
// A press that comes while another is being handled does nothing.
void archiveLinks(MainView& view, const BatchOptions& options = {});

// Makes archiveLinks the command of the view's "Archive Links" button.
void connectArchiveLinks(MainView& view);

// One job per link on a fresh pool of pool_size workers; waits for all of them, reports the
// links that failed, and shows the completion box owned by `owner`.
//
// While the jobs run, the window goes on painting and answering the desktop, but takes no
// user input (clicks, keys, pastes, drops, shortcuts are dropped, not put off) and shows the
// busy cursor. A request to close it is kept until the box has been dismissed and then acted
// on, after the caller has returned to the event loop. Should the jobs still run closeGrace
// after that request, or at a second one, the batch is stopped: its browsers are ended, its
// jobs fail with them, their links are reported, and the window closes without the box, the
// jobs that outlast stoppedJobsBound left behind. A call while a batch runs does nothing,
// so the jobs of two batches never run at once.
void multiprocessTweets(const std::vector<std::string>& tweetList, QWidget* owner,
                        const BatchOptions& options = {});

// A termination request (SIGTERM, SIGINT, SIGHUP, SIGQUIT, a console's control event) from
// the thread that took it: the running batch, if any, stops as at a close request that has
// waited long enough, so that each link still in flight is named on the error output as
// asked to stop, and the box is not shown. Waits until the batch has named its links, or
// `bound` has passed; returns at once when no batch runs or it has named its links already.
void stopBatchForTermination(std::chrono::milliseconds bound);

// The same on the main thread, from within its handling of a message after which the
// process may be ended at once (the session's end on Windows): the running batch, if its
// jobs have not ended yet, is stopped and names its links in flight before this returns.
void stopBatchOnMainThread();

}  // namespace quillmarsh::ui
