// The supervising parent under every ending of the window's process: the
// program ends as the window did, and nothing the window started is left.
#include "app/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/processes.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillmarsh::app {
namespace {

using namespace std::chrono_literals;

// Alive and not a zombie.
bool running(pid_t pid) {
    const std::optional<support::ProcessStat> entry = support::readProcStat(pid);
    return entry && !entry->ended();
}

// What the helper tells once it is set up.
struct Started {
    pid_t window = 0;
    pid_t supervisor = 0;
    pid_t daemon = 0;
    bool ready = false;
    bool complete() const { return ready && window != 0 && supervisor != 0 && daemon != 0; }
};

Started readStarted(test::Subprocess& program) {
    Started started;
    for (std::string line; !started.complete() && program.readLine(line);) {
        int window = 0;
        int supervisor = 0;
        int daemon = 0;
        if (std::sscanf(line.c_str(), "window %d %d", &window, &supervisor) == 2) {
            started.window = window;
            started.supervisor = supervisor;
        } else if (std::sscanf(line.c_str(), "daemon %d", &daemon) == 1) {
            started.daemon = daemon;
        }
        started.ready = started.ready || line == "ready";
    }
    return started;
}

// The wait status, within a bound: a supervisor that does not end fails the
// row instead of holding the test.
int waitAtMost(test::Subprocess& program, std::chrono::seconds bound) {
    if (const std::optional<int> status = program.waitFor(bound)) return *status;
    ADD_FAILURE() << "the program did not end within " << bound.count() << " s";
    return program.stop(std::chrono::milliseconds(0));
}

// Orphans that escape the supervisor come to the test, where they are counted
// and reaped rather than lost under init.
class Supervisor : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L), 0); }
    void TearDown() override {
        for (const pid_t pid : started_) {
            if (running(pid)) kill(pid, SIGKILL);
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
    // The program's TMPDIR, where the supervisor makes the run's folder.
    test::Subprocess start(const std::vector<std::string>& argv) const {
        test::SubprocessOptions options;
        options.environment = {"TMPDIR=" + tmp_.path().string()};
        return test::Subprocess(argv, options);
    }
    std::vector<std::string> leftInTmp() const {
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
            left.push_back(entry.path().filename().string());
        }
        return left;
    }

    std::vector<pid_t> started_;
    test::TempDir tmp_;
};

enum class Act { none, signalProgram, killWindow };

struct Ending {
    const char* name;
    std::vector<std::string> args;
    Act act;
    int signal;  // what the act sends
    bool exits;  // the program exits (with `code`), or dies of `code` as a signal
    int code;
};

const Ending kEndings[] = {
    {"the window returns a status", {"exit", "3"}, Act::none, 0, true, 3},
    {"the window returns while a leftover ignores TERM",
     {"exit", "0", "stubborn"},
     Act::none,
     0,
     true,
     0},
    {"the window aborts", {"abort"}, Act::none, 0, false, SIGABRT},
    {"the window's process is killed", {"wait"}, Act::killWindow, SIGKILL, false, SIGKILL},
    {"SIGTERM to the program reaches the window",
     {"wait"},
     Act::signalProgram,
     SIGTERM,
     false,
     SIGTERM},
    {"SIGHUP to the program reaches the window",
     {"wait"},
     Act::signalProgram,
     SIGHUP,
     false,
     SIGHUP},
    {"SIGINT to the program reaches the window",
     {"wait"},
     Act::signalProgram,
     SIGINT,
     false,
     SIGINT},
};

TEST_F(Supervisor, EndsAsTheWindowDidAndLeavesNothing) {
    for (const Ending& e : kEndings) {
        std::vector<std::string> argv{SUPERVISED_HELPER};
        argv.insert(argv.end(), e.args.begin(), e.args.end());
        test::Subprocess program = start(argv);
        const Started started = readStarted(program);
        ASSERT_TRUE(started.complete()) << e.name;
        const pid_t window = started.window;
        const pid_t daemon = started.daemon;
        started_.insert(started_.end(), {window, daemon});

        if (e.act == Act::killWindow) kill(window, e.signal);
        if (e.act == Act::signalProgram) kill(started.supervisor, e.signal);
        const int status = waitAtMost(program, 60s);

        if (e.exits) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == e.code)
                << e.name << ": status " << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.code)
                << e.name << ": status " << status;
        }
        // The supervisor waits until they are gone before it ends itself.
        EXPECT_FALSE(running(window)) << e.name;
        EXPECT_FALSE(running(daemon)) << e.name << ": the daemon is left";
        EXPECT_EQ(leftInTmp(), std::vector<std::string>{}) << e.name << ": the run's folder";
    }
}

// Should the supervisor itself be killed, the window is told and ends. (What
// the window started is then the window's own to end, as the program's
// termination handler does; here the daemon is only cleaned up.)
TEST_F(Supervisor, TheWindowEndsWhenTheSupervisorIsKilled) {
    test::Subprocess program = start({SUPERVISED_HELPER, "wait"});
    const Started started = readStarted(program);
    ASSERT_TRUE(started.complete());
    started_.insert(started_.end(), {started.window, started.daemon});
    kill(started.supervisor, SIGKILL);
    waitAtMost(program, 60s);
    EXPECT_TRUE(test::eventually(
        [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return !running(started.window);
        },
        30s));
}

// Signal 0 asks only whether the signal would be sent, so the strangers here come to no harm.
TEST(SignalIfBelow, ReachesDescendantsOnlyAndNothingThatHasGone) {
    const pid_t self = getpid();
    test::Subprocess shell({"sh", "-c", "sleep 60 & echo $!; wait"});
    std::string line;
    ASSERT_TRUE(shell.readLine(line));
    const auto grandchild = static_cast<pid_t>(std::stoi(line));

    EXPECT_TRUE(signalIfBelow(self, shell.pid(), 0));
    EXPECT_TRUE(signalIfBelow(self, grandchild, 0));
    EXPECT_TRUE(signalIfBelow(shell.pid(), grandchild, 0));
    EXPECT_FALSE(signalIfBelow(grandchild, shell.pid(), 0));  // a parent is not below its child
    EXPECT_FALSE(signalIfBelow(self, getppid(), 0));
    EXPECT_FALSE(signalIfBelow(self, 1, 0));

    ASSERT_TRUE(signalIfBelow(self, grandchild, SIGTERM));
    shell.closeInput();
    const std::optional<int> status = shell.waitFor(30s);
    ASSERT_TRUE(status.has_value()) << "the shell still waits: the signal did not arrive";
    EXPECT_FALSE(signalIfBelow(self, grandchild, 0));  // gone, its pid free
}

}  // namespace
}  // namespace quillmarsh::app
