#include "support/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/console_capture.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace quillmarsh::support {
namespace {

using test::ScopedCapture;
using test::ScopedRedirect;
using test::Stream;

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

TEST(PrintLine, ConcurrentLinesStayWhole) {
    {
        SCOPED_TRACE("a file");
        // Within the queue's bound too: its writer thread may be kept from running a while.
        static_assert(8 * 60 < kConsoleQueueLines);
        const test::TempDir dir;
        const auto path = dir.path() / "console";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        {
            const ScopedRedirect redirect(Stream::output, fd);
            printFromThreads(8, 60, 0);
        }
        ::close(fd);
        expectWholeLinesFrom(test::readFile(path), 8, 60, 0);
    }
    {
        // The system keeps a pipe write whole only up to PIPE_BUF; longer lines of two
        // threads would mix while a slow reader drains the pipe. All of them fit in the
        // console's queue, so that none is dropped however long the reader is kept from
        // running: that is what a stopped stream gets, and not this test's matter.
        SCOPED_TRACE("a pipe read slowly, lines beyond PIPE_BUF");
        static_assert(4 * 20 * (3 * PIPE_BUF + 64) < kConsoleQueueBytes);
        static_assert(4 * 20 < kConsoleQueueLines);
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
            const ScopedRedirect redirect(Stream::output, ends[1]);
            printFromThreads(4, 20, std::size_t{3} * PIPE_BUF);
        }
        ::close(ends[1]);
        reader.join();
        ::close(ends[0]);
        expectWholeLinesFrom(text, 4, 20, std::size_t{3} * PIPE_BUF);
    }
}

TEST(PrintLine, HandsTextAndLineEndOverInOneWrite) {
    const std::string texts[] = {"", "started", "Current Thread: Thread-10", "@j\xc3\xb6rg"};
    // A pipe in packet mode: each write() is read back as one packet.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_DIRECT | O_NONBLOCK), 0);
    {
        const ScopedRedirect redirect(Stream::output, ends[1]);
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

// Standard output made unwritable, and how the system says so. The pipe
// needs SIGPIPE ignored, as the program has it.
struct BrokenConsole {
    const char* name;
    bool (*breakOutput)();  // false when it could not
    const char* reason;
};

const BrokenConsole kBrokenConsoles[] = {
    {"a full disk", [] { return ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), 1) == 1; },
     "No space left on device"},
    {"a pipe whose reader has gone",
     [] {
         int ends[2] = {-1, -1};
         if (::pipe2(ends, O_CLOEXEC) != 0) return false;
         ::close(ends[0]);
         return ::dup2(ends[1], 1) == 1;
     },
     "Broken pipe"},
    {"a closed descriptor", [] { return ::close(1) == 0; }, "Bad file descriptor"},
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
                if (!c.breakOutput()) std::_Exit(2);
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
            ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), 1);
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
            ::dup2(full, 1);
            ::dup2(full, 2);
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

// A pipe of one page that the test stops and starts reading, as a terminal stopped by Ctrl-S
// and started again by Ctrl-Q.
class PausablePipe {
public:
    PausablePipe() {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_ = ends[0];
        write_ = ends[1];
        ::fcntl(write_, F_SETPIPE_SZ, 4096);
    }
    ~PausablePipe() {
        resume();  // the writer may be stuck in write(): let it finish
        closeWriteEnd();
        pause();
        ::close(read_);
    }
    PausablePipe(const PausablePipe&) = delete;
    PausablePipe& operator=(const PausablePipe&) = delete;

    int writeEnd() const { return write_; }

    // Fills what is left of the pipe, so that the next write waits for a reader.
    void fill() {
        ::fcntl(write_, F_SETFL, O_NONBLOCK);
        const std::string page(4096, '#');
        while (::write(write_, page.data(), page.size()) > 0 || errno == EINTR) {
        }
        while (::write(write_, "#", 1) > 0 || errno == EINTR) {
        }
        ::fcntl(write_, F_SETFL, 0);
    }
    void resume() {
        if (reader_.joinable()) return;
        stop_ = false;
        reader_ = std::thread([this] {
            char chunk[4096];
            while (true) {
                pollfd ready{read_, POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0) {
                    if (stop_) return;
                    continue;
                }
                const ssize_t got = ::read(read_, chunk, sizeof chunk);
                if (got <= 0) return;
                const std::lock_guard lock(mutex_);
                text_.append(chunk, static_cast<std::size_t>(got));
            }
        });
    }
    void pause() {
        if (!reader_.joinable()) return;
        stop_ = true;
        reader_.join();
    }
    void closeWriteEnd() {
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }
    std::string text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }

private:
    int read_ = -1;
    int write_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string text_;
};

// Prints n lines on another thread; true when that returned within a bound for a hang,
// which a line that waits for its stream would not.
bool printsWithoutWaiting(Stream stream, const std::string& prefix, std::size_t n) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([=] {
        for (std::size_t i = 0; i < n; ++i) {
            const std::string line = prefix + std::to_string(i);
            if (stream == Stream::output) {
                printLine(line);
            } else {
                printErrorLine(line);
            }
        }
        *done = true;
    }).detach();
    return test::eventually([&] { return done->load(); }, std::chrono::seconds(20));
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

struct StallCase {
    const char* name;
    Stream stream;
    std::size_t pauses;  // times the reader stops and starts again
    const char* called;  // how the notice names the stream
};

const StallCase kStallCases[] = {
    {"standard output stopped once", Stream::output, 1, "standard output"},
    {"standard output stopped twice: a notice for each pause", Stream::output, 2,
     "standard output"},
    {"the error output stopped once", Stream::error, 1, "the error output"},
};

// More lines than the pipe and the queue together hold.
constexpr std::size_t kWhilePaused = 4 * kConsoleQueueLines;
constexpr std::size_t kAfterResume = 50;

TEST(PrintLine, AStoppedStreamDropsAndCountsLinesAndTellsOnceWhenItTakesOutputAgain) {
    for (const StallCase& c : kStallCases) {
        SCOPED_TRACE(c.name);
        PausablePipe pipe;
        std::optional<ScopedRedirect> redirect(std::in_place, c.stream, pipe.writeEnd());
        for (std::size_t pause = 0; pause < c.pauses; ++pause) {
            const std::string tag = "pause " + std::to_string(pause);
            pipe.pause();
            EXPECT_TRUE(printsWithoutWaiting(c.stream, tag + " line ", kWhilePaused))
                << "a line waited for a stream that takes no output";
            pipe.resume();
            // Lines printed before the stream has taken the queued ones count as dropped too.
            EXPECT_TRUE(
                test::eventually([&] { return countOf(pipe.text(), " dropped: ") == pause + 1; },
                                 std::chrono::seconds(30)));
            EXPECT_TRUE(printsWithoutWaiting(c.stream, tag + " after ", kAfterResume));
            EXPECT_TRUE(flushConsole(std::chrono::seconds(30)));
        }
        redirect.reset();
        pipe.closeWriteEnd();
        pipe.pause();

        // Per pause: the lines that fit, from the first on and in order; one notice
        // counting exactly the rest; then every line printed after the resume.
        const std::vector<std::string> lines = test::splitLines(pipe.text());
        std::size_t at = 0;
        for (std::size_t pause = 0; pause < c.pauses; ++pause) {
            const std::string tag = "pause " + std::to_string(pause);
            std::size_t kept = 0;
            while (at < lines.size() && lines[at] == tag + " line " + std::to_string(kept)) {
                ++kept;
                ++at;
            }
            ASSERT_LT(at, lines.size()) << tag << ": no notice after " << kept << " lines";
            const std::size_t dropped = kWhilePaused - kept;
            EXPECT_GE(dropped, std::size_t{1}) << tag;
            EXPECT_EQ(lines[at], "quillmarsh: " + std::to_string(dropped) +
                                     " lines dropped: " + c.called + " was not taking any")
                << tag;
            ++at;
            for (std::size_t n = 0; n < kAfterResume; ++n, ++at) {
                ASSERT_LT(at, lines.size()) << tag;
                EXPECT_EQ(lines[at], tag + " after " + std::to_string(n));
            }
        }
        EXPECT_EQ(at, lines.size()) << "stray lines from " << lines[std::min(at, lines.size() - 1)];
    }
}

struct ExitCase {
    const char* name;
    bool outputStopped;  // standard output a full pipe that nobody reads
    std::size_t errorLines;
};

// What is queued when the process exits goes out, and a writer stuck in write() on a
// stopped stream neither holds up the exit nor the other stream's lines.
const ExitCase kExitCases[] = {
    {"every queued line goes out at exit", false, 3 * kConsoleQueueLines / 2},
    {"a stopped output gives up at exit; the error output's lines still go out", true, 100},
};

std::string errorLines(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "error " + std::to_string(i) + "\n";
    return text;
}

TEST(PrintLineDeathTest, TheExitGivesQueuedLinesABoundedFlush) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const ExitCase& c : kExitCases) {
        EXPECT_EXIT(
            {
                if (c.outputStopped) {
                    // Nobody reads it; the exit leaves it so.
                    static auto* const pipe = new PausablePipe;
                    pipe->fill();
                    // What stdio holds must not wait for the pipe at exit.
                    std::fflush(stdout);
                    ::dup2(pipe->writeEnd(), 1);
                    for (std::size_t i = 0; i < kConsoleQueueLines; ++i) printLine("lost");
                }
                for (std::size_t i = 0; i < c.errorLines; ++i) {
                    printErrorLine("error " + std::to_string(i));
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), ::testing::Eq(errorLines(c.errorLines)))
            << c.name;
    }
}

}  // namespace
}  // namespace quillmarsh::support
