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
#include "testing/expect_throw.h"
#include "testing/file_size_limit.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillmarsh::test {
namespace {

using namespace std::chrono_literals;

TEST(ChildOnTheWay, IsTheAncestorsChildOnTheLineOfParents) {
    // 10 -> 20 -> 30 -> 40, and 50 <-> 60 a loop of reused pids.
    const auto entry = [](pid_t pid, pid_t parent) {
        ProcessEntry e;
        e.pid = pid;
        e.parent = parent;
        return e;
    };
    // Process 10 has no entry, which shows that the ancestor need not be in the table.
    const ProcessTable table{{20, entry(20, 10)},
                             {30, entry(30, 20)},
                             {40, entry(40, 30)},
                             {50, entry(50, 60)},
                             {60, entry(60, 50)}};
    // For ancestor 10 and pid 40 the walk goes 40, 30, 20 and stops there, as the parent of 20 is
    // 10. From 50 it swings between 50 and 60 until the hops exceed the table's five entries.
    const struct {
        pid_t ancestor;
        pid_t pid;
        std::optional<pid_t> child;
    } cases[] = {
        {10, 40, 20},           {10, 20, 20},           {20, 40, 30},
        {30, 40, 40},           {40, 30, std::nullopt},  // a parent is not below its child
        {10, 99, std::nullopt},                          // not in the table
        {10, 50, std::nullopt},                          // a loop ends the walk
    };
    for (const auto& c : cases) {
        EXPECT_EQ(childOnTheWay(table, c.ancestor, c.pid), c.child) << c.ancestor << " " << c.pid;
    }
}

TEST(ChildNamed, IsTheLivingChildOfThatNameWhateverTheOrder) {
    const std::string name = "quillmarsh-test-child";  // longer than the kernel keeps
    // Makes sure no child of that name exists beforehand, so a later match can only come from this
    // test.
    EXPECT_EQ(childNamed(::getpid(), name), std::nullopt);
    Subprocess other({"sleep", "30"});  // another name, and the lower pid
    // Declared before named, so the child running from this folder is killed and reaped before the
    // folder is removed.
    TempDir dir;
    // The kernel takes the command name from the file that is executed, so a copy under another
    // name is enough to rename the process.
    std::filesystem::copy_file("/bin/sleep", dir.path() / name);
    Subprocess named({(dir.path() / name).string(), "30"});
    ASSERT_TRUE(eventually([&] { return childNamed(::getpid(), name).has_value(); }, 60s));
    EXPECT_EQ(childNamed(::getpid(), name), named.pid());
    named.signal(SIGKILL);
    // Sending SIGKILL returns at once; the wait makes sure the child is gone before the last
    // lookup.
    named.wait();
    EXPECT_EQ(childNamed(::getpid(), name), std::nullopt);
}

TEST(Subprocess, NamesTheProgramItCannotStart) {
    // The part after the colon is the system's text for ENOENT, which std::system_error appends to
    // the message it is given.
    EXPECT_THROW_MSG(Subprocess missing({"quillmarsh-no-such-program"}), std::system_error,
                     "cannot start quillmarsh-no-such-program: No such file or directory");
}

TEST(Subprocess, GivesTheEnvironmentDirectoryAndFilesAsked) {
    const TempDir dir;
    SubprocessOptions options;
    // One entry adds a new name and the other replaces one that the parent normally has.
    options.environment = {"QUILLMARSH_ONE=one", "HOME=/elsewhere"};
    options.workingDirectory = dir.path();
    options.output = Redirect::toFile(dir.path() / "out");
    options.error = Redirect::toFile(dir.path() / "err");
    Subprocess child({"sh", "-c", "echo \"$QUILLMARSH_ONE $HOME $(pwd)\"; echo oops >&2; exit 3"},
                     options);
    // Waiting first makes sure the child has written both files before they are read.
    EXPECT_EQ(exitCode(child.wait()), 3);
    EXPECT_EQ(readFile(dir.path() / "out"), "one /elsewhere " + dir.path().string() + "\n");
    EXPECT_EQ(readFile(dir.path() / "err"), "oops\n");
}

TEST(Subprocess, ReadsLinesAndGivesUpOnASilentChildAtItsBound) {
    // Kept outside the block, since the pid is needed after the object is gone.
    pid_t pid = 0;
    {
        // exec puts sleep in the shell's place under the same pid, so the destructor's kill
        // reaches it and no grandchild is left running.
        Subprocess child({"sh", "-c", "echo one; echo two; exec sleep 600"});
        pid = child.pid();
        std::string line;
        ASSERT_TRUE(child.readLine(line, 60s));
        EXPECT_EQ(line, "one");
        ASSERT_TRUE(child.readLine(line, 60s));
        EXPECT_EQ(line, "two");
        // The 60 s bounds above only guard against a hang, while the 50 ms ones here are meant to
        // run out.
        EXPECT_FALSE(child.readLine(line, 50ms));
        EXPECT_FALSE(child.readAll(50ms).has_value());
        EXPECT_TRUE(child.running());
    }
    // The object's end took the child with it, reaped.
    EXPECT_EQ(procFile(pid, "stat"), "");
}

TEST(Subprocess, StopKillsAChildThatIgnoresTheRequestToEnd) {
    // "ready" is printed after the trap is set. Without reading it first, SIGTERM could arrive
    // before the trap and end the shell, and SIGKILL would never be needed.
    Subprocess child({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"});
    std::string line;
    ASSERT_TRUE(child.readLine(line, 60s));
    ASSERT_EQ(line, "ready");
    const int status = child.stop(100ms);
    // The raw status tells which signal ended the child, so a death by SIGTERM would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_FALSE(child.running());
}

TEST(Subprocess, WritingToAChildThatStoppedReadingThrowsInsteadOfKillingTheTest) {
    Subprocess child({"true"});
    // Once the child has ended, the read end of its input is closed and the write is bound to
    // fail; before that, the pipe could still take the text.
    child.wait();
    EXPECT_THROW(child.write("anyone there?\n"), std::system_error);
}

TEST(Subprocess, PassesInputThrough) {
    Subprocess child({"cat"});
    child.write("first\nsecond");
    // cat goes on until its input ends, so without this the read below would run out its bound and
    // return nothing.
    child.closeInput();
    EXPECT_EQ(child.readAll(60s), "first\nsecond");
    EXPECT_EQ(exitCode(child.wait()), 0);
}

TEST(SplitLines, KeepsEmptyLinesAndALastLineWithoutItsEnd) {
    EXPECT_EQ(splitLines(""), std::vector<std::string>{});
    EXPECT_EQ(splitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    // The final line end closes "a" and does not start an empty line after it.
    EXPECT_EQ(splitLines("a\n"), std::vector<std::string>{"a"});
    // Another line end; a last line without one, and a lone "\n" inside a line.
    EXPECT_EQ(splitLines("a\r\nb\nc\r\nd", "\r\n"), (std::vector<std::string>{"a", "b\nc", "d"}));
}

// What a write of 25 bytes to a fresh file did: the bytes it took, or -errno.
long long writeTwentyFiveBytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // No errno on Linux has this value, so a failed open cannot be taken for a failed write.
    if (fd < 0) return -1000;
    const ssize_t written = ::write(fd, "twenty-five bytes of text", 25);
    // errno is read before close, which could change it.
    const long long result = written < 0 ? -errno : written;
    ::close(fd);
    return result;
}

TEST(UnderFileSizeLimit, CutsAWriteShortAtTheLimitAndFailsTheNextThere) {
    const TempDir dir;
    const auto path = dir.path() / "limited";
    // The function runs in a child process, so its findings come back in the returned string and
    // not through variables captured here.
    const std::string told = underFileSizeLimit(10, [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const ssize_t first = ::write(fd, "twenty-five bytes of text", 25);
        // The first write takes the 10 bytes that fit out of 25; this one starts right at the
        // limit, can place none and gets EFBIG.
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
        // Reached only when the call returns normally, which would mean that the exception was
        // lost on its way.
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
        // Searches for the text within the message, which leaves room for words added around it.
        EXPECT_NE(std::string(failure.what()).find("gone wrong"), std::string::npos)
            << failure.what();
    }
}

}  // namespace
}  // namespace quillmarsh::test
