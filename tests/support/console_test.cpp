#include "support/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/console_capture.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace quillmarsh::support {
namespace {

using test::ScopedCapture;

// The line that thread t prints n-th, `padding` bytes longer than its text.
std::string threadLine(int t, int n, std::size_t padding) {
    // Characters outside ASCII go out as their UTF-8 bytes.
    return "thread " + std::to_string(t) + " line " + std::to_string(n) + ": \xc3\xa4\xe2\x82\xac" +
           std::string(padding, '.');
}

// Every line must come out whole, and each thread's lines in its own order.
void expectWholeLinesFrom(const std::string& text, int threads, int perThread,
                          std::size_t padding) {
    ASSERT_TRUE(text.empty() || text.ends_with('\n')) << "the last line has no line end";
    const std::vector<std::string> lines = test::splitLines(text);
    std::map<int, int> next;
    for (const std::string& line : lines) {
        int thread = -1;
        int n = -1;
        if (std::sscanf(line.c_str(), "thread %d line %d:", &thread, &n) != 2 ||
            line != threadLine(thread, n, padding)) {
            ADD_FAILURE() << "torn line: " << line.substr(0, 80);
            continue;
        }
        EXPECT_EQ(n, next[thread]) << line.substr(0, 80);
        next[thread] = n + 1;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(next[t], perThread) << "thread " << t;
    }
}

void printFromThreads(int threads, int perThread, std::size_t padding) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([=] {
            for (int n = 0; n < perThread; ++n) {
                printLine(threadLine(t, n, padding));
            }
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
}

// Sends printLine to fd for as long as it lives.
class Redirect {
public:
    Redirect(Stream stream, int fd) : stream_(stream), previous_(redirectConsole(stream, fd)) {}
    ~Redirect() { redirectConsole(stream_, previous_); }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    Stream stream_;
    int previous_;
};

TEST(PrintLine, ConcurrentLinesStayWhole) {
    {
        SCOPED_TRACE("a file");
        const test::TempDir dir;
        const auto path = dir.path() / "console";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
            const Redirect redirect(Stream::output, fd);
            printFromThreads(8, 500, 0);
        }
        ::close(fd);
        expectWholeLinesFrom(test::readFile(path), 8, 500, 0);
    }
    {
        // The system keeps a pipe write whole only up to PIPE_BUF; longer lines of two
        // threads would mix while a slow reader drains the pipe.
        SCOPED_TRACE("a pipe read slowly, lines beyond PIPE_BUF");
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::string text;
        std::thread reader([&] {
            char chunk[512];
            ssize_t got = 0;
            while ((got = ::read(ends[0], chunk, sizeof chunk)) > 0) {
                text.append(chunk, static_cast<std::size_t>(got));
                std::this_thread::yield();
            }
        });
        {
            const Redirect redirect(Stream::output, ends[1]);
            printFromThreads(4, 50, std::size_t{3} * PIPE_BUF);
        }
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        expectWholeLinesFrom(text, 4, 50, std::size_t{3} * PIPE_BUF);
    }
}

TEST(PrintLine, HandsTextAndLineEndOverInOneWrite) {
    const std::string texts[] = {"", "started", "Current Thread: Thread-10", "@j\xc3\xb6rg"};
    // A pipe in packet mode: each write() is read back as one packet.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_DIRECT | O_NONBLOCK), 0);
    {
        const Redirect redirect(Stream::output, ends[1]);
        for (const std::string& text : texts) {
            printLine(text);
        }
    }
    ::close(ends[1]);
    std::vector<std::string> writes;
    char packet[PIPE_BUF];
    ssize_t got = 0;
    while ((got = ::read(ends[0], packet, sizeof packet)) > 0) {
        writes.emplace_back(packet, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    ASSERT_EQ(writes.size(), std::size(texts)) << ::testing::PrintToString(writes);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i], texts[i] + "\n");
    }
}

TEST(PrintLine, RedirectsNestAndGoBack) {
    ScopedCapture outer;
    printLine("one");
    {
        ScopedCapture inner;
        printLine("two");
        ScopedCapture errors(Stream::error);
        printErrorLine("to the error output");
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"two"});
        EXPECT_EQ(errors.lines(), std::vector<std::string>{"to the error output"});
    }
    printLine("three");
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"one", "three"}));
}

// A descriptor that cannot be written, and how the system says so. The pipe
// needs SIGPIPE ignored, as the program has it.
struct BrokenConsole {
    const char* name;
    int (*open)();
    const char* reason;
};

const BrokenConsole kBrokenConsoles[] = {
    {"a full disk", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); },
     "No space left on device"},
    {"a pipe whose reader has gone",
     [] {
         int ends[2] = {-1, -1};
         if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
         ::close(ends[0]);
         return ends[1];
     },
     "Broken pipe"},
    {"a closed descriptor",
     [] {
         const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
         ::close(fd);
         return fd;
     },
     "Bad file descriptor"},
};

std::string toldFailure(const char* reason) {
    return "quillmarsh: cannot write the trace to standard output (" + std::string(reason) +
           "); the work goes on without it\n";
}

// The failure is told once for the whole process, so each case runs in a process of its
// own; what the process's error output got is checked whole.
TEST(PrintLineDeathTest, AFailingOutputIsToldOnceAndNeverThrows) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const BrokenConsole& c : kBrokenConsoles) {
        EXPECT_EXIT(
            {
                std::signal(SIGPIPE, SIG_IGN);
                const int fd = c.open();
                if (fd == -1) std::_Exit(2);
                redirectConsole(Stream::output, fd);
                for (int line = 0; line < 3; ++line) {
                    printLine("lost " + std::to_string(line));
                }
                // Lines go out on their own threads: these first, then the error line.
                flushConsole();
                printErrorLine("the error output still works");
                flushConsole();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0),
            ::testing::Eq(toldFailure(c.reason) + "the error output still works\n"))
            << c.name;
    }
}

TEST(PrintLineDeathTest, AnOutputThatRecoversIsToldOnceInAll) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            redirectConsole(Stream::output, ::open("/dev/full", O_WRONLY | O_CLOEXEC));
            printLine("lost");
            {
                // A working destination takes lines again.
                const ScopedCapture working;
                printLine("kept");
                if (working.lines() != std::vector<std::string>{"kept"}) std::_Exit(1);
            }
            printLine("lost again");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Eq(toldFailure("No space left on device")));
}

TEST(PrintLineDeathTest, NeitherStreamFailingThrowsWhenBothFail) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            redirectConsole(Stream::output, full);
            redirectConsole(Stream::error, full);
            printLine("lost");
            printErrorLine("lost too");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Eq(std::string()));
}

// Silencing lasts for the rest of the process, so it runs in a process of its own.
TEST(SilenceOutputDeathTest, NothingPrintsAfterwardsButErrors) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScopedCapture output;
            printLine("before");
            silenceOutput();
            printLine("after");
            {
                ScopedCapture redirected;
                printLine("redirected after");
                if (!redirected.lines().empty()) std::_Exit(2);
            }
            printErrorLine("an error still shows");
            std::_Exit(output.lines() == std::vector<std::string>{"before"} ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "an error still shows");
}

}  // namespace
}  // namespace quillmarsh::support
