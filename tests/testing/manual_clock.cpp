/*
 * Each sleeping thread records its length and then blocks on state shared through a shared_ptr, so
 * the returned function works even after the clock is gone. One condition variable serves both
 * sides.
 */
#include "testing/manual_clock.h"

namespace quillmarsh::test {

std::function<void(double seconds)> ManualClock::sleeper() {
    return [state = state_](double seconds) {
        std::unique_lock lock(state->mutex);
        state->requested.push_back(seconds);
        state->changed.notify_all();
        // The third request gets ticket 3 and returns once released reaches 3; a sleep asked for
        // after a tick needs another tick.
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
    state_->changed.wait_for(lock, bound, [&] { return state_->requested.size() >= count; });
    return state_->requested;
}

}  // namespace quillmarsh::test
