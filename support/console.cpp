#include "support/console.h"

#include <exception>
#include <mutex>
#include <string>

#include "support/console_platform.h"

namespace quillmarsh::support {

namespace {

// Daemon threads may print while the process runs its exit handlers, so this
// state is made once and never destroyed. One line is written at a time.
struct ConsoleState {
    std::mutex mutex;
    int outputFd = 1;
    int errorFd = 2;
    bool outputFailureTold = false;
    bool silenced = false;
};

ConsoleState& state() {
    static ConsoleState* const instance = [] {
        detail::prepareConsole();
        return new ConsoleState;
    }();
    return *instance;
}

std::string withLineEnd(std::string_view text) {
    std::string line;
    line.reserve(text.size() + kConsoleLineEnd.size());
    line.append(text);
    line.append(kConsoleLineEnd);
    return line;
}

// Called with the console's mutex held.
void tellOutputFailed(ConsoleState& console, const std::string& reason) noexcept {
    if (console.outputFailureTold) {
        return;
    }
    console.outputFailureTold = true;
    try {
        detail::writeAll(console.errorFd,
                         withLineEnd("quillmarsh: cannot write the trace to standard output (" +
                                     reason + "); the work goes on without it"));
    } catch (...) {
        // Nowhere left to tell it.
    }
}

void print(Stream stream, std::string_view text) noexcept {
    ConsoleState& console = state();
    std::lock_guard lock(console.mutex);
    if (stream == Stream::output && console.silenced) {
        return;
    }
    std::string reason;
    try {
        const std::error_code error = detail::writeAll(
            stream == Stream::output ? console.outputFd : console.errorFd, withLineEnd(text));
        if (!error) {
            return;
        }
        reason = error.message();
    } catch (const std::exception& failure) {
        try {
            reason = failure.what();
        } catch (...) {
        }
    }
    if (stream == Stream::output) {
        tellOutputFailed(console, reason);
    }
}

}  // namespace

void printLine(std::string_view text) noexcept {
    print(Stream::output, text);
}

void printErrorLine(std::string_view text) noexcept {
    print(Stream::error, text);
}

void silenceOutput() noexcept {
    ConsoleState& console = state();
    std::lock_guard lock(console.mutex);
    console.silenced = true;
}

int redirectConsole(Stream stream, int fd) noexcept {
    ConsoleState& console = state();
    std::lock_guard lock(console.mutex);
    int& target = stream == Stream::output ? console.outputFd : console.errorFd;
    const int previous = target;
    target = fd;
    return previous;
}

}  // namespace quillmarsh::support
