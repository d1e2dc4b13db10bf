#pragma once

// Helpers for the tests that run as Windows programs (under Wine here): text
// conversion and child processes started with CreateProcessW whose standard
// handles the test chooses. Temporary folders, files and waits come from the
// portable part of tests/testing.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf16.h"

namespace quillmarsh::test {

using support::narrow;
using support::widen;

std::string toHex(std::string_view bytes);
std::string fromHex(std::string_view hex);

// Whether the process with this id is still running; false too when no such
// process exists.
bool processRunning(DWORD pid);

// Waits until none of `pids` runs any more, within `bound`; false when some
// still run then.
bool waitUntilEnded(const std::vector<DWORD>& pids, std::chrono::milliseconds bound);

// A child process. By default its standard input and output are pipes to the
// test and its error output goes to the output pipe too; any of the three can
// be given as a handle instead (nullptr: none at all). The test's helpers take
// plain arguments: no quotes, no trailing backslash.
class Child {
public:
    struct Handles {
        bool pipeInput = true;
        bool pipeOutput = true;
        HANDLE input = nullptr;   // when not piped
        HANDLE output = nullptr;  // when not piped
        bool errorToOutput = true;
        HANDLE error = nullptr;  // when not sent to the output
    };

    explicit Child(const std::vector<std::string>& argv) : Child(argv, Handles{}) {}
    Child(const std::vector<std::string>& argv, const Handles& handles);
    // Ends the child if it still runs.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    DWORD pid() const { return pid_; }
    HANDLE process() const { return process_; }

    // One line of its output, without "\r\n" or "\n"; false at its end.
    bool readLine(std::string& line);
    // Everything it writes until it closes its output.
    std::string readAll();
    void closeInput();
    // Its exit code; throws when it has not ended within `bound`.
    DWORD wait(std::chrono::milliseconds bound = std::chrono::seconds(60));

private:
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
};

}  // namespace quillmarsh::test
