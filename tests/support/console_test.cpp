#include "support/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

}  // namespace
}  // namespace quillmarsh::support
