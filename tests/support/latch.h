#pragma once

// A countdown latch on a mutex and a condition variable, for tests that run on
// Windows too: std::latch there goes through libstdc++ 12's atomic wait
// without a platform wait, whose waiter checks the count outside the mutex
// that the notifier signals without, and a wake-up between the two is lost.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quillmarsh::test {

class Latch {
public:
    explicit Latch(std::ptrdiff_t count) : count_(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down() {
        std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) reached_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [this] { return count_ == 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    std::ptrdiff_t count_;
};

}  // namespace quillmarsh::test
