#pragma once

#include <atomic>
#include <memory>

#include "support/thread.h"

namespace quillmarsh::archive {

// Makes, in the background, the run's Firefox profile template, from which the jobs' Firefoxes
// start once it is ready, at about half their start's cost. A job that starts before does not
// wait for it; one that cannot be made costs nothing but that speed.
class BrowserWarmUp {
public:
    BrowserWarmUp();
    // Waits for what it runs, which stop() or the program's end of its browsers cuts short.
    ~BrowserWarmUp();
    BrowserWarmUp(const BrowserWarmUp&) = delete;
    BrowserWarmUp& operator=(const BrowserWarmUp&) = delete;

    // Starts no browser from now on.
    void stop() { stopping_ = true; }

private:
    std::atomic<bool> stopping_{false};
    std::unique_ptr<support::Thread> thread_;
};

}  // namespace quillmarsh::archive
