#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmarsh::test {

// A sleep that the test releases by hand, and the lengths asked for. Shared with daemon threads
// that outlive the test, so its state is held by shared_ptr and never destroyed under them.
class ManualClock {
public:
    // What a sleeping thread calls in place of a real sleep.
    std::function<void(double seconds)> sleeper();

    // Lets every sleep asked for so far return.
    void tick();

    // Waits (bounded) until count sleeps have been asked for; returns the lengths asked for.
    std::vector<double> awaitSleeps(std::size_t count,
                                    std::chrono::milliseconds bound = std::chrono::seconds(60));

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<double> requested;
        std::size_t released = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillmarsh::test
