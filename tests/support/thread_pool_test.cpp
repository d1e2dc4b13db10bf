#include "support/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/latch.h"

namespace quillmarsh::support {
namespace {

// N of a default name "Thread-N".
int threadNumber(const Thread& thread) {
    const std::string& name = thread.name();
    EXPECT_TRUE(name.starts_with("Thread-")) << name;
    return std::stoi(name.substr(std::string_view("Thread-").size()));
}

TEST(ThreadPool, StartsJobsInTheOrderTheyWereSubmitted) {
    std::mutex mutex;
    std::vector<int> started;
    ThreadPool pool(1);  // one worker, so start order is the queue's order
    for (int i = 0; i < 100; ++i) {
        pool.submit([&, i] {
            std::lock_guard lock(mutex);
            started.push_back(i);
        });
    }
    pool.close();
    pool.join();
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) {
        expected[static_cast<std::size_t>(i)] = i;
    }
    EXPECT_EQ(started, expected);
}

TEST(ThreadPool, KeepsEachJobsOutcomeInSubmissionOrder) {
    struct Case {
        std::function<void()> job;
        JobOutcome expected;
    };
    std::atomic<int> finished{0};
    const Case cases[] = {
        {[&] { ++finished; }, {}},
        {[] { throw std::runtime_error("browser did not start"); },
         {true, "browser did not start"}},
        {[&] { ++finished; }, {}},
        {[] { throw std::logic_error("bad state"); }, {true, "bad state"}},
        {[] { throw 7; }, {true, "unknown failure"}},  // not a std::exception
        {[&] { ++finished; }, {}},
    };
    ThreadPool pool(3);
    for (const Case& c : cases) {
        pool.submit(c.job);
    }
    pool.close();
    pool.join();
    const std::vector<JobOutcome> outcomes = pool.outcomes();
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].failed, cases[i].expected.failed) << "job " << i;
        EXPECT_EQ(outcomes[i].description, cases[i].expected.description) << "job " << i;
    }
    EXPECT_EQ(finished.load(), 3);  // the failures stopped nobody else
}

// Counts worker threads that have run their thread exit, which comes after
// their last job and before they are joined.
std::atomic<int> threadsEnded{0};
struct ExitMark {
    ~ExitMark() { ++threadsEnded; }
};
thread_local ExitMark exitMark;

TEST(ThreadPool, JoinReturnsOnlyAfterEveryJobAndEveryThreadEnded) {
    constexpr int kWorkers = 4;
    threadsEnded = 0;
    test::Latch allRunning(kWorkers);
    test::Latch release(1);
    std::atomic<bool> joinReturned{false};
    std::atomic<int> seenAfterJoin{0};
    std::mutex mutex;
    std::set<std::string> names;

    const Thread before;  // the workers take the next numbers
    std::set<std::string> workers;
    for (int i = 1; i <= kWorkers; ++i) {
        workers.insert("Thread-" + std::to_string(threadNumber(before) + i));
    }
    ThreadPool pool(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
        pool.submit([&] {
            (void)&exitMark;  // this worker now has a thread exit to run
            {
                std::lock_guard lock(mutex);
                names.insert(currentThreadName());
            }
            allRunning.arrive_and_wait();  // every worker holds one job
            release.wait();
            if (joinReturned) {
                ++seenAfterJoin;
            }
        });
    }
    std::thread waiter([&] {
        pool.close();
        pool.join();
        joinReturned = true;
    });
    allRunning.wait();
    release.count_down();
    waiter.join();

    EXPECT_EQ(seenAfterJoin.load(), 0);
    EXPECT_EQ(threadsEnded.load(), kWorkers);
    EXPECT_EQ(names, workers);  // each job on a worker of its own
    EXPECT_EQ(pool.outcomes().size(), static_cast<std::size_t>(kWorkers));
}

TEST(ThreadPool, AnEmptyPoolClosesAndDrainsAtOnce) {
    const Thread before;
    ThreadPool pool(6);
    const Thread after;
    pool.close();
    pool.join();
    EXPECT_TRUE(pool.outcomes().empty());
    EXPECT_EQ(threadNumber(after) - threadNumber(before), 10);  // nine threads of the pool between
}

TEST(ThreadPool, MisuseIsRefused) {
    ThreadPool pool(2);
    EXPECT_THROW(pool.outcomes(), std::logic_error);  // before the wait
    EXPECT_THROW(pool.join(), std::logic_error);      // still open
    EXPECT_THROW(pool.submit(nullptr), std::invalid_argument);
    pool.close();
    pool.close();
    EXPECT_THROW(pool.submit([] {}), std::logic_error);
    pool.join();
    pool.join();
    EXPECT_TRUE(pool.outcomes().empty());
    EXPECT_THROW(ThreadPool(0), std::invalid_argument);
}

// On a worker the wait would be for the worker itself: it must fail, not hang.
TEST(ThreadPool, AJobCannotWaitForItsOwnPool) {
    ThreadPool pool(2);
    pool.submit([&] {
        pool.close();
        pool.join();
    });
    pool.close();
    pool.join();
    const std::vector<JobOutcome> outcomes = pool.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].failed);
    EXPECT_EQ(outcomes[0].description, "a thread pool cannot be waited for by one of its own jobs");
}

// A job holding the last reference: the pool cannot wait for the thread it is destroyed on,
// and its threads cannot go on without it. Ending with a reason beats a hang or freed memory.
TEST(ThreadPoolDeathTest, DestroyedByItsOwnJobEndsTheProcessSayingWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto pool = std::make_shared<ThreadPool>(1);
            test::Latch released(1);
            pool->submit([keep = pool, &released]() mutable {
                released.wait();
                keep.reset();
            });
            pool.reset();
            released.count_down();
            std::this_thread::sleep_for(std::chrono::seconds(60));  // a hang ends the test here
        },
        "cannot destroy a thread pool: a thread pool cannot be waited for by one of its own jobs");
}

TEST(ThreadPool, DestructorClosesAndWaitsForQueuedJobs) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(2);
        for (int i = 0; i < 50; ++i) {
            pool.submit([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPool, JobsMaySubmitFromOtherThreadsWhileItRuns) {
    std::atomic<int> ran{0};
    ThreadPool pool(3);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                pool.submit([&] { ++ran; });
            }
        });
    }
    for (auto& s : submitters) {
        s.join();
    }
    pool.close();
    pool.join();
    EXPECT_EQ(ran.load(), 400);
    EXPECT_EQ(pool.outcomes().size(), 400u);
}

}  // namespace
}  // namespace quillmarsh::support
