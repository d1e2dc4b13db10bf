/*
 * Sends support::sleepFor to a replaceable function kept behind one process-wide mutex, and offers
 * a function that blocks until a test lets it go. ManualClock works by tickets: a sleep's ticket
 * is its place in requested, and it returns once released has reached that number.
 */
#include "testing/manual_clock.h"

#include <thread>
#include <utility>

#include "support/sleep.h"

namespace quillmarsh::test {

namespace {

// Made once and never destroyed: daemon threads may sleep while the program exits.
struct Seam {
    std::mutex mutex;
    Sleep sleep;
};

Seam& seam() {
    static Seam* const instance = new Seam;
    return *instance;
}

void setSleep(Sleep sleep) {
    std::lock_guard lock(seam().mutex);
    seam().sleep = std::move(sleep);
}

}  // namespace

SleepTakenOver::SleepTakenOver(Sleep sleep) {
    setSleep(std::move(sleep));
}

SleepTakenOver::~SleepTakenOver() {
    setSleep({});
}

Sleep ManualClock::sleeper() {
    return [state = state_](std::chrono::duration<double> span) {
        std::unique_lock lock(state->mutex);
        state->requested.push_back(span.count());
        state->changed.notify_all();
        // The third sleep holds ticket 3. A tick then sets released to 3 and frees tickets 1 to 3,
        // while a fourth sleep waits for the next tick.
        const std::size_t ticket = state->requested.size();
        state->changed.wait(lock, [&] { return state->released >= ticket; });
    };
}

void ManualClock::tick() {
    std::lock_guard lock(state_->mutex);
    state_->released = state_->requested.size();
    state_->changed.notify_all();
}

std::vector<double> ManualClock::awaitSleeps(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    // When the bound passes first, the list returned is shorter than count, so the caller has to
    // check its size.
    state_->changed.wait_for(lock, bound, [&] { return state_->requested.size() >= count; });
    return state_->requested;
}

}  // namespace quillmarsh::test

// In place of support/sleep.cpp's, which the linker then leaves out.
void quillmarsh::support::sleepFor(std::chrono::duration<double> span) {
    test::Sleep sleep;
    {
        // Copied under the lock but called without it: a held sleep would otherwise block setSleep
        // and every other sleeper.
        std::lock_guard lock(test::seam().mutex);
        sleep = test::seam().sleep;
    }
    if (sleep) {
        sleep(span);
    } else {
        std::this_thread::sleep_for(span);
    }
}
