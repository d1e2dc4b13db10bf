#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::ui {

class MainView;

// What a test may change; the program runs with the defaults.
struct BatchOptions {
    // The job run for each link; empty means archive::archiveTweets as the program runs it.
    std::function<void(const std::string& tweet)> job;
    // How a heartbeat sleeps between lines; empty means support::sleepSeconds.
    std::function<void(double seconds)> heartbeatSleep;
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
// on, after the caller has returned to the event loop. A call while a batch runs does nothing,
// so the jobs of two batches never run at once.
void multiprocessTweets(const std::vector<std::string>& tweetList, QWidget* owner,
                        const BatchOptions& options = {});

// The completion box's message: "Operation Completed", plus how many links failed.
QString completionMessage(std::size_t failed, std::size_t total);

// The line that names a link that could not be archived, on the error output and in the
// box's details: Could not archive "link": reason. Control characters in either show as
// escapes (\n, \x1b, ...), so one failure is one line and the terminal sees none of them.
std::string failureLine(std::string_view tweet, std::string_view reason);

}  // namespace quillmarsh::ui
