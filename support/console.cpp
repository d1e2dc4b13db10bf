#include "support/console.h"

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quillmarsh::support {

namespace {

// Daemon threads may print while the process runs its exit handlers, so this
// state is made once and never destroyed.
struct ConsoleState {
    std::mutex mutex;
    FileDescriptorSink outputFd{1};
    FileDescriptorSink errorFd{2};
    LineWriter outputWriter{outputFd};
    LineWriter errorWriter{errorFd};
    LineWriter* output = &outputWriter;
    LineWriter* error = &errorWriter;
    bool outputFailureTold = false;
    bool silenced = false;
};

ConsoleState& state() {
    static ConsoleState* const instance = [] {
#ifdef _WIN32
        SetConsoleOutputCP(CP_UTF8);
#endif
        return new ConsoleState;
    }();
    return *instance;
}

LineWriter*& target(ConsoleState& console, Stream stream) {
    return stream == Stream::output ? console.output : console.error;
}

std::string withLineEnd(std::string_view text) {
    std::string line;
    line.reserve(text.size() + kConsoleLineEnd.size());
    line.append(text);
    line.append(kConsoleLineEnd);
    return line;
}

std::string reasonOf(const std::exception& failure) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        return system->code().message();
    }
    return failure.what();
}

// Called with the console's mutex held.
void tellOutputFailed(ConsoleState& console, const std::string& reason) noexcept {
    if (console.outputFailureTold) {
        return;
    }
    console.outputFailureTold = true;
    try {
        console.error->writeLine("quillmarsh: cannot write the trace to standard output (" +
                                 reason + "); the work goes on without it");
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
    try {
        target(console, stream)->writeLine(text);
    } catch (const std::exception& failure) {
        if (stream == Stream::output) {
            std::string reason;
            try {
                reason = reasonOf(failure);
            } catch (...) {
            }
            tellOutputFailed(console, reason);
        }
    } catch (...) {
        if (stream == Stream::output) {
            tellOutputFailed(console, "unknown failure");
        }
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

void FileDescriptorSink::write(std::string_view bytes) {
#ifdef _WIN32
    HANDLE handle = GetStdHandle(fd_ == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot write to the console");
        }
        if (written == 0) {
            // Success with nothing taken would loop for ever.
            throw std::system_error(ERROR_WRITE_FAULT, std::system_category(),
                                    "cannot write to the console");
        }
        bytes.remove_prefix(written);
    }
#else
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "cannot write to the console");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
#endif
}

void CaptureSink::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(bytes);
}

std::vector<std::string> CaptureSink::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<std::string> CaptureSink::lines() const {
    std::vector<std::string> result = writes();
    for (std::string& line : result) {
        if (line.ends_with(kConsoleLineEnd)) {
            line.resize(line.size() - kConsoleLineEnd.size());
        }
    }
    return result;
}

void LineWriter::writeLine(std::string_view text) {
    const std::string line = withLineEnd(text);
    std::lock_guard lock(mutex_);
    sink_.write(line);
}

ScopedRedirect::ScopedRedirect(Stream stream, LineSink& sink) : stream_(stream), writer_(sink) {
    ConsoleState& console = state();
    std::lock_guard lock(console.mutex);
    previous_ = target(console, stream_);
    target(console, stream_) = &writer_;
    previousFailureTold_ = console.outputFailureTold;
    if (stream_ == Stream::output) {
        console.outputFailureTold = false;
    }
}

ScopedRedirect::~ScopedRedirect() {
    ConsoleState& console = state();
    std::lock_guard lock(console.mutex);
    target(console, stream_) = previous_;
    if (stream_ == Stream::output) {
        console.outputFailureTold = previousFailureTold_;
    }
}

}  // namespace quillmarsh::support
