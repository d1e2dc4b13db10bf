#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::support {

// Standard output and error output, one whole line per call: the text and its
// line end go out in a single write, so lines of concurrent threads interleave
// only as whole lines. Text is UTF-8; on Windows the console's output code page
// is switched to UTF-8 before the first line.
//
// The trace is best effort: a line that cannot be written (a full disk, a
// closed pipe, no console at all) is dropped, and nothing is thrown, so a
// failing console never costs a job or its record. The first failure of
// standard output is told once on the error output, while that works.
void printLine(std::string_view text) noexcept;
void printErrorLine(std::string_view text) noexcept;

// From now on printLine writes nothing, wherever it is sent: the window has
// closed, and threads that live on until the process ends must not print.
// The error output stays.
void silenceOutput() noexcept;

// The console's line end: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kConsoleLineEnd = "\r\n";
#else
inline constexpr std::string_view kConsoleLineEnd = "\n";
#endif

// Where lines go. write() gets one whole line, line end included, and must
// hand it on in one piece or throw.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void write(std::string_view bytes) = 0;
};

// A sink over a file descriptor (on Windows, 1 and 2 mean the standard
// handles). A short write is continued; only EINTR is retried.
class FileDescriptorSink : public LineSink {
public:
    explicit FileDescriptorSink(int fd) : fd_(fd) {}
    void write(std::string_view bytes) override;

private:
    int fd_;
};

// Keeps every write, for tests. Safe to use from many threads.
class CaptureSink : public LineSink {
public:
    void write(std::string_view bytes) override;
    std::vector<std::string> writes() const;  // as they came, line ends included
    std::vector<std::string> lines() const;   // the same without line ends

private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

// Writes whole lines to a sink, one call of the sink per line, one line at a
// time. What the sink throws reaches the caller.
class LineWriter {
public:
    explicit LineWriter(LineSink& sink) : sink_(sink) {}
    void writeLine(std::string_view text);

private:
    std::mutex mutex_;
    LineSink& sink_;
};

enum class Stream { output, error };

// Sends printLine (or printErrorLine) to another sink for as long as it lives,
// then puts the previous one back. Its end waits for a line being written. A
// failure of the new sink is told afresh, once.
class ScopedRedirect {
public:
    ScopedRedirect(Stream stream, LineSink& sink);
    ~ScopedRedirect();
    ScopedRedirect(const ScopedRedirect&) = delete;
    ScopedRedirect& operator=(const ScopedRedirect&) = delete;

private:
    Stream stream_;
    LineWriter writer_;
    LineWriter* previous_;
    bool previousFailureTold_;
};

// Captures printLine for as long as it lives.
class ScopedCapture {
public:
    explicit ScopedCapture(Stream stream = Stream::output) : redirect_(stream, sink_) {}
    std::vector<std::string> lines() const { return sink_.lines(); }
    std::vector<std::string> writes() const { return sink_.writes(); }

private:
    CaptureSink sink_;
    ScopedRedirect redirect_;
};

}  // namespace quillmarsh::support
