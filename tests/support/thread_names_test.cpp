// The count behind default names is process-wide: this is the only test of
// its executable, so that nothing else draws numbers first.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>

#include "support/thread.h"
#include "support/thread_pool.h"
#include "tests/support/latch.h"

namespace quillmarsh::support {
namespace {

std::set<std::string> names(int first, int last) {
    std::set<std::string> result;
    for (int n = first; n <= last; ++n) {
        result.insert("Thread-" + std::to_string(n));
    }
    return result;
}

// Runs one job per worker at the same time and tells on which threads they ran.
std::set<std::string> namesSeenByJobs(ThreadPool& pool, int workers) {
    test::Latch allRunning(workers);
    std::mutex mutex;
    std::set<std::string> seen;
    for (int i = 0; i < workers; ++i) {
        pool.submit([&] {
            {
                std::lock_guard lock(mutex);
                seen.insert(currentThreadName());
            }
            allRunning.arrive_and_wait();
        });
    }
    pool.close();
    pool.join();
    return seen;
}

// The workers take the first six numbers, as their jobs tell; the pool's own
// three threads the next three, as the next thread's number tells.
TEST(ThreadNames, PoolsTakeNineNumbersWorkersFirstAndThreadsTheNext) {
    ThreadPool first(6);
    EXPECT_EQ(namesSeenByJobs(first, 6), names(1, 6));

    Thread named("a name of its own");  // draws no number
    EXPECT_EQ(named.name(), "a name of its own");
    Thread heartbeat;
    EXPECT_EQ(heartbeat.name(), "Thread-10");

    ThreadPool second(6);
    EXPECT_EQ(namesSeenByJobs(second, 6), names(11, 16));
    Thread next;
    EXPECT_EQ(next.name(), "Thread-20");
}

}  // namespace
}  // namespace quillmarsh::support
