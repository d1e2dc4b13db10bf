// The helpers that other tests lean on to count what is left behind and to bound their waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "testing/eventually.h"
#include "testing/file_size_limit.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillmarsh::test {
namespace {

using namespace std::chrono_literals;

TEST(ParseStat, ReadsTheFieldsAfterTheLastParenthesis) {
    struct Case {
        const char* stat;
        std::optional<ProcessEntry> entry;
    };
    const Case kCases[] = {
        {"1234 (bash) S 1 1234 1234 0 -1 4194560\n", ProcessEntry{1234, 1, 1234, 'S', "bash"}},
        {"77 (a) (b) R 5 6 7\n", ProcessEntry{77, 5, 6, 'R', "a) (b"}},  // a name may hold ") ("
        {"9 (two words) Z 3 9 9\n", ProcessEntry{9, 3, 9, 'Z', "two words"}},
        {"9 () S 3 9\n", ProcessEntry{9, 3, 9, 'S', ""}},
        {"", std::nullopt},                 // the process ended before it was read
        {"9 (cut", std::nullopt},           // cut inside the name
        {"9 (cut) S", std::nullopt},        // cut after the state
        {"9 (cut) S 3", std::nullopt},      // cut before the group
        {"x9 (name) S 3 9", std::nullopt},  // not a process number
        {"9 (name) S 3x 9", std::nullopt},  // not a parent number
    };
    for (const Case& c : kCases) {
        const std::optional<ProcessEntry> entry = parseStat(c.stat);
        ASSERT_EQ(entry.has_value(), c.entry.has_value()) << c.stat;
        if (!entry) continue;
        EXPECT_EQ(entry->pid, c.entry->pid) << c.stat;
        EXPECT_EQ(entry->parent, c.entry->parent) << c.stat;
        EXPECT_EQ(entry->group, c.entry->group) << c.stat;
        EXPECT_EQ(entry->state, c.entry->state) << c.stat;
        EXPECT_EQ(entry->name, c.entry->name) << c.stat;
    }
}

bool listed(pid_t pid) {
    const std::vector<ProcessEntry> living = livingProcesses();
    return std::any_of(living.begin(), living.end(),
                       [&](const ProcessEntry& p) { return p.pid == pid; });
}

TEST(LivingProcesses, ListsThisProcessButNotAnEndedChild) {
    const std::vector<ProcessEntry> living = livingProcesses();
    const auto self = std::find_if(living.begin(), living.end(),
                                   [](const ProcessEntry& p) { return p.pid == ::getpid(); });
    ASSERT_NE(self, living.end());
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->group, ::getpgrp());

    Subprocess child({"true"});
    // Ended, not yet reaped: still in /proc, as a zombie.
    ASSERT_TRUE(eventually(
        [&] { return procFile(child.pid(), "stat").find(") Z ") != std::string::npos; }, 60s));
    EXPECT_FALSE(listed(child.pid()));
    child.wait();
    EXPECT_EQ(procFile(child.pid(), "stat"), "");  // reaped: nothing left to read
}

TEST(ForkedChild, IsTheChildWithTheParentsNameWhateverTheOrder) {
    EXPECT_EQ(forkedChild(::getpid()), std::nullopt);
    Subprocess other({"sleep", "30"});  // another name, and the lower pid
    const pid_t fork = ::fork();
    ASSERT_GE(fork, 0);
    if (fork == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_EQ(forkedChild(::getpid()), fork);
    ::kill(fork, SIGKILL);
    ::waitpid(fork, nullptr, 0);
    EXPECT_EQ(forkedChild(::getpid()), std::nullopt);
}

TEST(Subprocess, NamesTheProgramItCannotStart) {
    try {
        Subprocess missing({"quillmarsh-no-such-program"});
        ADD_FAILURE() << "started";
    } catch (const std::system_error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "cannot start quillmarsh-no-such-program: No such file or directory");
    }
}

TEST(Subprocess, GivesTheEnvironmentDirectoryAndFilesAsked) {
    const TempDir dir;
    SubprocessOptions options;
    options.environment = {"QUILLMARSH_ONE=one", "HOME=/elsewhere"};
    options.workingDirectory = dir.path();
    options.output = Redirect::toFile(dir.path() / "out");
    options.error = Redirect::toFile(dir.path() / "err");
    Subprocess child({"sh", "-c", "echo \"$QUILLMARSH_ONE $HOME $(pwd)\"; echo oops >&2; exit 3"},
                     options);
    EXPECT_EQ(exitCode(child.wait()), 3);
    EXPECT_EQ(readFile(dir.path() / "out"), "one /elsewhere " + dir.path().string() + "\n");
    EXPECT_EQ(readFile(dir.path() / "err"), "oops\n");
}

TEST(Subprocess, ReadsLinesAndGivesUpOnASilentChildAtItsBound) {
    pid_t pid = 0;
    {
        Subprocess child({"sh", "-c", "echo one; echo two; exec sleep 600"});
        pid = child.pid();
        std::string line;
        ASSERT_TRUE(child.readLine(line, 60s));
        EXPECT_EQ(line, "one");
        ASSERT_TRUE(child.readLine(line, 60s));
        EXPECT_EQ(line, "two");
        EXPECT_FALSE(child.readLine(line, 50ms));
        EXPECT_FALSE(child.readAll(50ms).has_value());
        EXPECT_TRUE(child.running());
    }
    // The object's end took the child with it, reaped.
    EXPECT_EQ(procFile(pid, "stat"), "");
}

TEST(Subprocess, StopKillsAChildThatIgnoresTheRequestToEnd) {
    Subprocess child({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"});
    std::string line;
    ASSERT_TRUE(child.readLine(line, 60s));
    ASSERT_EQ(line, "ready");
    const int status = child.stop(100ms);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_FALSE(child.running());
}

TEST(Subprocess, WritingToAChildThatStoppedReadingThrowsInsteadOfKillingTheTest) {
    Subprocess child({"true"});
    child.wait();
    EXPECT_THROW(child.write("anyone there?\n"), std::system_error);
}

TEST(Subprocess, PassesInputThrough) {
    Subprocess child({"cat"});
    child.write("first\nsecond");
    child.closeInput();
    EXPECT_EQ(child.readAll(60s), "first\nsecond");
    EXPECT_EQ(exitCode(child.wait()), 0);
}

TEST(SplitLines, KeepsEmptyLinesAndALastLineWithoutItsEnd) {
    EXPECT_EQ(splitLines(""), std::vector<std::string>{});
    EXPECT_EQ(splitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(splitLines("a\n"), std::vector<std::string>{"a"});
}

// What a write of 25 bytes to a fresh file did: the bytes it took, or -errno.
long long writeTwentyFiveBytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1000;
    const ssize_t written = ::write(fd, "twenty-five bytes of text", 25);
    const long long result = written < 0 ? -errno : written;
    ::close(fd);
    return result;
}

TEST(UnderFileSizeLimit, CutsAWriteShortAtTheLimitAndFailsTheNextThere) {
    const TempDir dir;
    const auto path = dir.path() / "limited";
    const std::string told = underFileSizeLimit(10, [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const ssize_t first = ::write(fd, "twenty-five bytes of text", 25);
        const ssize_t second = ::write(fd, "more", 4);
        const int error = errno;
        ::close(fd);
        return std::to_string(first) + " " + std::to_string(second) + " " +
               std::string(error == EFBIG ? "EFBIG" : "not EFBIG");
    });
    EXPECT_EQ(told, "10 -1 EFBIG");
    EXPECT_EQ(readFile(path), "twenty-fiv");
    EXPECT_EQ(writeTwentyFiveBytes(dir.path() / "here"), 25);  // the limit stayed in the child
}

TEST(UnderFileSizeLimit, AFailureInTheChildReachesTheCaller) {
    try {
        underFileSizeLimit(0, []() -> std::string { throw std::runtime_error("gone wrong"); });
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("gone wrong"), std::string::npos)
            << failure.what();
    }
}

}  // namespace
}  // namespace quillmarsh::test
