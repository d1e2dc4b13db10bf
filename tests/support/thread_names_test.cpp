// The count behind default names is process-wide: this is the only test of
// its executable, so that nothing else draws numbers first.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/thread.h"
#include "support/thread_pool.h"
#include "tests/support/latch.h"

namespace quillmarsh::support {
namespace {

std::vector<std::string> names(int first, int last) {
    std::vector<std::string> result;
    for (int n = first; n <= last; ++n) {
        result.push_back("Thread-" + std::to_string(n));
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

TEST(ThreadNames, PoolsTakeNineNumbersWorkersFirstAndThreadsTheNext) {
    ThreadPool first(6);
    EXPECT_EQ(first.threadNames(), names(1, 9));
    const std::vector<std::string> firstWorkers = names(1, 6);
    EXPECT_EQ(namesSeenByJobs(first, 6), std::set(firstWorkers.begin(), firstWorkers.end()));

    Thread named("a name of its own");  // draws no number
    EXPECT_EQ(named.name(), "a name of its own");
    Thread heartbeat;
    EXPECT_EQ(heartbeat.name(), "Thread-10");

    ThreadPool second(6);
    EXPECT_EQ(second.threadNames(), names(11, 19));
    second.close();
    second.join();
    Thread next;
    EXPECT_EQ(next.name(), "Thread-20");
}

}  // namespace
}  // namespace quillmarsh::support
