#include "support/thread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/console_capture.h"
#include "testing/subprocess.h"
#include "tests/support/daemon_output.h"

namespace quillmarsh::support {
namespace {

using namespace std::chrono_literals;

TEST(Thread, RunsItsBodyOnANewThreadUnderItsName) {
    std::thread::id ranOn;
    std::string nameSeen;
    Thread thread("worker of the test", [&] {
        ranOn = std::this_thread::get_id();
        nameSeen = currentThreadName();
    });
    EXPECT_FALSE(thread.started());
    thread.start();
    EXPECT_TRUE(thread.started());
    thread.join();
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(nameSeen, "worker of the test");
    EXPECT_EQ(currentThreadName(), "");  // the test's own thread is not one of ours
}

// The body given is the base's own, so an owner that never calls join() is still safe: the
// destructor waits for the body before the body goes.
TEST(Thread, ADroppedThreadWaitsForTheBodyItWasGiven) {
    std::atomic<int> ran{0};
    {
        Thread thread([&ran, held = std::make_shared<int>(1)] { ran += *held; });
        thread.start();
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(Thread, DefaultBodyDoesNothingAndJoinIsRepeatable) {
    Thread thread("idle");
    thread.start();
    thread.join();
    thread.join();
    EXPECT_FALSE(thread.isDaemon());
}

TEST(Thread, MisuseIsRefused) {
    struct Case {
        const char* what;
        std::function<void()> misuse;
    };
    const Case cases[] = {
        {"start twice",
         [] {
             Thread t("twice");
             t.start();
             try {
                 t.start();
             } catch (...) {
                 t.join();
                 throw;
             }
         }},
        {"daemon mark after start",
         [] {
             Thread t("late mark");
             t.start();
             try {
                 t.setDaemon(true);
             } catch (...) {
                 t.join();
                 throw;
             }
         }},
        {"join before start", [] { Thread("never started").join(); }},
        {"join a daemon",
         [] {
             Thread t("daemon, not started");
             t.setDaemon(true);
             t.join();
         }},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(c.misuse(), std::logic_error) << c.what;
    }
}

TEST(Thread, AFailureEscapingRunIsPrintedAndEndsOnlyThatThread) {
    test::ScopedCapture errors(test::Stream::error);
    Thread failing("failing one", [] { throw std::runtime_error("boom"); });
    Thread odd("odd one", [] { throw 42; });
    failing.start();
    odd.start();
    failing.join();
    odd.join();
    auto lines = errors.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Exception in thread failing one: boom",
                                               "Exception in thread odd one: unknown failure"}));
}

// A started daemon owns itself and goes when its body returns.
TEST(Thread, ADaemonDeletesItselfWhenItsBodyReturns) {
    struct Watched : Thread {
        explicit Watched(std::shared_ptr<std::promise<void>> gone)
            : Thread("short-lived daemon"), gone_(std::move(gone)) {}
        ~Watched() override {
            auto gone = gone_;  // outlives the member while the waiter wakes
            gone->set_value();
        }
        std::shared_ptr<std::promise<void>> gone_;
    };
    auto gone = std::make_shared<std::promise<void>>();
    auto goneFuture = gone->get_future();
    auto* daemon = new Watched(gone);
    daemon->setDaemon(true);
    EXPECT_TRUE(daemon->isDaemon());
    daemon->start();
    EXPECT_EQ(goneFuture.wait_for(60s), std::future_status::ready)
        << "the daemon was never deleted";
}

class DaemonAtExit : public ::testing::TestWithParam<std::string> {};

// The daemon is still sleeping or printing when main returns; the process ends
// at once with status 0, and every line it printed is whole.
TEST_P(DaemonAtExit, DoesNotKeepTheProcessAliveNorSpoilItsExit) {
    test::Subprocess child({DAEMON_EXIT_HELPER, GetParam()});
    child.closeInput();
    // A daemon that kept the process alive would keep its output open: bounded, not a hang.
    const std::optional<std::string> all = child.readAll(60s);
    ASSERT_TRUE(all.has_value()) << "still running 60 s on: the daemon kept the process alive";
    const std::string& output = *all;
    const std::optional<int> status = child.waitFor(60s);
    ASSERT_TRUE(status.has_value()) << "the process did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    test::expectDaemonOutput(output, GetParam(), "\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, DaemonAtExit, ::testing::Values("sleeper", "printer"),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace quillmarsh::support
