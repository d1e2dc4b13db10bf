#include "support/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmarsh::support {
namespace {

// Hands bytes on one at a time, yielding in between, so that two lines
// written at once would show up torn.
class TearingSink : public LineSink {
public:
    void write(std::string_view bytes) override {
        for (char c : bytes) {
            {
                std::lock_guard lock(mutex_);
                text_.push_back(c);
            }
            std::this_thread::yield();
        }
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Every line must come out whole, and each thread's lines in its own order.
void expectWholeLinesFrom(const std::vector<std::string>& lines, int threads, int perThread) {
    std::map<int, int> next;
    for (const std::string& line : lines) {
        int thread = -1;
        int n = -1;
        char rest = 0;
        if (std::sscanf(line.c_str(), "thread %d line %d: \xc3\xa4\xe2\x82\xac%c", &thread, &n,
                        &rest) != 2) {
            ADD_FAILURE() << "torn line: " << line;
            continue;
        }
        EXPECT_EQ(n, next[thread]) << line;
        next[thread] = n + 1;
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(next[t], perThread) << "thread " << t;
    }
}

template <typename Print>
void printFromThreads(int threads, int perThread, Print print) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([=] {
            for (int n = 0; n < perThread; ++n) {
                // Characters outside ASCII go out as their UTF-8 bytes.
                print("thread " + std::to_string(t) + " line " + std::to_string(n) +
                      ": \xc3\xa4\xe2\x82\xac");
            }
        });
    }
    for (auto& thread : running) {
        thread.join();
    }
}

TEST(LineWriter, ConcurrentLinesStayWhole) {
    TearingSink sink;
    LineWriter writer(sink);
    printFromThreads(8, 100, [&](const std::string& text) { writer.writeLine(text); });
    expectWholeLinesFrom(splitLines(sink.text()), 8, 100);
}

TEST(LineWriter, HandsTextAndLineEndOverInOneWrite) {
    const std::string texts[] = {"", "started", "Current Thread: Thread-10", "@j\xc3\xb6rg"};
    CaptureSink sink;
    LineWriter writer(sink);
    for (const std::string& text : texts) {
        writer.writeLine(text);
    }
    const std::vector<std::string> writes = sink.writes();
    ASSERT_EQ(writes.size(), std::size(texts));
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i], texts[i] + "\n");
    }
}

TEST(PrintLine, ConcurrentLinesThroughAFileDescriptorStayWhole) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("console_test_" + std::to_string(getpid()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        FileDescriptorSink sink(fd);
        ScopedRedirect redirect(Stream::output, sink);
        printFromThreads(8, 500, [](const std::string& text) { printLine(text); });
    }
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    expectWholeLinesFrom(splitLines(text), 8, 500);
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

TEST(FileDescriptorSink, AFailingWriteThrows) {
    FileDescriptorSink closed(-1);
    EXPECT_THROW(closed.write("lost\n"), std::system_error);
}

class ThrowingSink : public LineSink {
public:
    void write(std::string_view) override { throw std::runtime_error("the sink is gone"); }
};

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

class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoredBrokenPipe() { std::signal(SIGPIPE, previous_); }

private:
    void (*previous_)(int);
};

TEST(PrintLine, AFailingOutputIsToldOnceAndNeverThrows) {
    const IgnoredBrokenPipe ignored;
    for (const BrokenConsole& c : kBrokenConsoles) {
        const int fd = c.open();
        ASSERT_NE(fd, -1) << c.name;
        {
            FileDescriptorSink broken(fd);
            ScopedRedirect output(Stream::output, broken);
            ScopedCapture errors(Stream::error);
            for (int line = 0; line < 3; ++line) {
                EXPECT_NO_THROW(printLine("lost " + std::to_string(line))) << c.name;
            }
            printErrorLine("the error output still works");
            const std::vector<std::string> told = errors.lines();
            ASSERT_EQ(told.size(), 2u) << c.name << ": " << ::testing::PrintToString(told);
            EXPECT_NE(told[0].find("standard output"), std::string::npos) << told[0];
            EXPECT_NE(told[0].find(c.reason), std::string::npos) << c.name << ": " << told[0];
            EXPECT_EQ(told[1], "the error output still works");
        }
        ::close(fd);
    }
}

TEST(PrintLine, AnOutputThatRecoversIsToldOnceInAll) {
    ThrowingSink throwing;
    ScopedCapture errors(Stream::error);
    {
        ScopedRedirect output(Stream::output, throwing);
        printLine("lost");
        {
            // A fresh destination has not failed yet.
            ScopedCapture working;
            printLine("kept");
            EXPECT_EQ(working.lines(), std::vector<std::string>{"kept"});
        }
        printLine("lost again");
    }
    const std::vector<std::string> told = errors.lines();
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_NE(told[0].find("the sink is gone"), std::string::npos) << told[0];
}

TEST(PrintLine, NeitherStreamFailingThrowsWhenBothFail) {
    ThrowingSink throwing;
    ScopedRedirect output(Stream::output, throwing);
    ScopedRedirect error(Stream::error, throwing);
    EXPECT_NO_THROW(printLine("lost"));
    EXPECT_NO_THROW(printErrorLine("lost too"));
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
