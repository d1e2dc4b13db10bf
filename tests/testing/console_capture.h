#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quillmarsh::test {

// Where printLine (output) and printErrorLine (error) write: descriptors 1 and 2, on
// Windows the standard handles behind them.
enum class Stream { output, error };

// Puts fd in the place of the stream's descriptor (dup2) for as long as it lives, once the
// lines printed before are out; at its end, once those printed meanwhile are out (within a
// long bound), the descriptor it replaced is back. fd itself may be closed at once.
// Whatever else the test program writes there meanwhile (a failed check's message) goes to
// fd too.
class ScopedRedirect {
public:
    ScopedRedirect(Stream stream, int fd);
    ~ScopedRedirect();
    ScopedRedirect(const ScopedRedirect&) = delete;
    ScopedRedirect& operator=(const ScopedRedirect&) = delete;

private:
    int target_;
    int saved_;
};

// Catches what printLine (or printErrorLine) prints for as long as it lives, in a file of its
// own; then the console writes where it wrote before. Its end waits for a line being written,
// and when the running test has failed, passes on what it caught, the failure's message
// among it. Safe to read from any thread while others print.
class ScopedCapture {
public:
    explicit ScopedCapture(Stream stream = Stream::output);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    // Every whole line printed so far, once out, line ends included; one still being written is
    // left out.
    std::string text() const;
    // The same lines without their line ends.
    std::vector<std::string> lines() const;

private:
    TempDir dir_;
    int target_;
    std::optional<ScopedRedirect> redirect_;
};

}  // namespace quillmarsh::test
