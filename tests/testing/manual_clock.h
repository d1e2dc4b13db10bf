#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmarsh::test {

using Sleep = std::function<void(std::chrono::duration<double> span)>;

// The test program's clock seam: a program that links quillmarsh_manual_clock (an object
// library, so that its support::sleepFor is the program's own) sends every fixed wait of
// the program (the archive job's waits, the heartbeat's period) to the sleep a test set here,
// and sleeps for real when none is set.
class SleepTakenOver {
public:
    explicit SleepTakenOver(Sleep sleep);
    // Real sleeps again; a sleep already under way goes on in the test's sleep.
    ~SleepTakenOver();
    SleepTakenOver(const SleepTakenOver&) = delete;
    SleepTakenOver& operator=(const SleepTakenOver&) = delete;
};

// A sleep that the test releases by hand, and the lengths asked for, in seconds. Shared with
// daemon threads that outlive the test, so its state is held by shared_ptr and never
// destroyed under them.
class ManualClock {
public:
    // What a sleeping thread calls in place of a real sleep.
    Sleep sleeper();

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
