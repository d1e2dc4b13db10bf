#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "archive/archive_job.h"
#include "webdriver/session.h"

namespace quillmarsh::archive {

// The browsers one press's jobs start: the next press, and every stop of that press, end
// them. Shared by the press and its jobs' threads.
class BrowserGroup {
public:
    // Starts each session as `start` does (empty: the real browser) and keeps it in the
    // group; one started once the group has ended is ended at once.
    StartSession starter(StartSession start) const;

    // Ends every session the group started, and its driver and browser, side by side: a
    // session with a command under way is not asked to delete itself first. Returns once
    // their processes are gone.
    void end() const;

private:
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<webdriver::Session>> sessions;
        bool ended = false;
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmarsh::archive
