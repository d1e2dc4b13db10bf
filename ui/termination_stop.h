#pragma once

#include <chrono>
#include <functional>

namespace quillmarsh::ui {

// A termination request (SIGTERM, SIGINT, SIGHUP, SIGQUIT) during a batch: the batch stops
// as at a close request that has waited long enough, so that each link still in flight is
// named on the error output as asked to stop, and the completion box is not shown.

// From the thread that took the signal: asks the running batch, if any, to stop, and waits
// until it has named its links, or `bound` has passed. Returns at once when no batch runs
// or it has named its links already.
void stopBatchForTermination(std::chrono::milliseconds bound);

// The same on the main thread, from within its handling of a message after which the
// process may be ended at once (the session's end on Windows): the running batch, if its
// jobs have not ended yet, stops them here and names its links in flight before this returns.
void stopBatchOnMainThread();

// The batch's side, on the main thread, for as long as a batch runs.
class TerminationWatch {
public:
    TerminationWatch();
    // Also counts as linksNamed(), should the batch end some other way.
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // Whether a termination request has come.
    bool requested() const;
    // What stopBatchOnMainThread() runs: the batch's end of its jobs, which names the links
    // it stopped. Held until this watch goes.
    void stopHereWith(std::function<void()> endJobs);
    // The batch has named its failed links; a request that comes later does not wait. True
    // when a request had come before, so that the box is not to be shown.
    bool linksNamed();
};

}  // namespace quillmarsh::ui
