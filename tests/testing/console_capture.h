#pragma once

#include <string>
#include <vector>

#include "support/console.h"
#include "testing/temp_dir.h"

namespace quillmarsh::test {

// Catches what printLine (or printErrorLine) prints for as long as it lives, in a file of its
// own; then the console writes where it wrote before. Its end waits for a line being written.
// Safe to read from any thread while others print.
class ScopedCapture {
public:
    explicit ScopedCapture(support::Stream stream = support::Stream::output);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    // Every whole line printed so far, once out, line ends included; one still being written is
    // left out.
    std::string text() const;
    // The same lines without their line ends.
    std::vector<std::string> lines() const;

private:
    support::Stream stream_;
    TempDir dir_;
    int fd_;
    int previous_;
};

}  // namespace quillmarsh::test
