#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillmarsh::test {

// Jobs that hold their batch until the test lets them go, or until a bound passes, so that a
// broken test cannot hang. Shared with the pool's workers, hence the shared state.
class HeldJobs {
public:
    std::function<void(const std::string& tweet)> job();

    // How many jobs have started.
    int started() const;
    // True while a job waits to be let go.
    bool holding() const;
    // Lets every job go, those to come included.
    void release();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int waiting = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Once `jobs` held jobs have started, calls step on the main thread every 10 ms until it
// returns true, then lets the jobs go. It runs only while the main thread handles events:
// during a batch, if the batch lets it; the step can tell by held.holding(). Gives up, and
// lets the jobs go, after 60 s.
void duringBatch(HeldJobs& held, int jobs, std::function<bool()> step);

}  // namespace quillmarsh::test
