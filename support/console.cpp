#include "support/console.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "support/console_platform.h"
#include "support/text.h"

namespace quillmarsh::support {

namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
    std::string line;          // with its line end
    std::size_t dropped = 0;   // more than 0: no line, but how many were lost here
    std::uint64_t number = 0;  // in the order of printing, per stream
};

struct Queue {
    std::deque<Entry> entries;
    std::size_t lines = 0;  // entries that are lines, and their bytes
    std::size_t bytes = 0;
    std::uint64_t next = 0;  // the number of the next entry
    std::uint64_t done = 0;  // every entry numbered below it is out
    bool stalled = false;    // took nothing for kConsoleStallWait while full
    bool writerStarted = false;
    bool noWriter = false;  // no thread could be made: lines are written in place
    std::condition_variable work;
};

// Daemon threads may print while the process runs its exit handlers, so this
// state is made once and never destroyed.
struct ConsoleState {
    std::mutex mutex;
    std::condition_variable progress;  // an entry is out, or room was made
    Queue queues[2];
    bool outputFailureTold = false;
    bool silenced = false;
};

std::atomic<ConsoleState*> current{nullptr};

ConsoleState& state();

enum class Stream { output, error };

constexpr int indexOf(Stream stream) {
    return stream == Stream::output ? 0 : 1;
}

// Standard output is descriptor 1, the error output 2; on Windows the standard handles.
constexpr int descriptorOf(int index) {
    return index + 1;
}

std::string withLineEnd(std::string_view text) {
    std::string line;
    line.reserve(text.size() + kLineEnding.size());
    line.append(text);
    line.append(kLineEnding);
    return line;
}

std::string dropNotice(std::size_t dropped, int index) {
    return withLineEnd("quillmarsh: " + std::to_string(dropped) +
                       (dropped == 1 ? " line" : " lines") +
                       " dropped: " + (index == 0 ? "standard output" : "the error output") +
                       " was not taking any");
}

bool full(const Queue& queue, std::size_t size) {
    return queue.lines >= kConsoleQueueLines ||
           (queue.lines > 0 && queue.bytes + size > kConsoleQueueBytes);
}

void writerLoop(int index);

// With the console's mutex held. Where no writer thread can be made, every line is
// written in place, as one: the trace then can hold up its callers, but is not lost.
void push(ConsoleState& console, int index, std::string line) {
    Queue& queue = console.queues[index];
    queue.bytes += line.size();
    ++queue.lines;
    queue.entries.push_back({std::move(line), 0, queue.next++});
    if (!queue.writerStarted && !queue.noWriter) {
        queue.writerStarted = detail::startWriter(writerLoop, index);
        queue.noWriter = !queue.writerStarted;
    }
    if (queue.noWriter) {
        for (const Entry& entry : queue.entries) {
            detail::writeAll(descriptorOf(index), entry.line);
            queue.done = entry.number + 1;
        }
        queue.entries.clear();
        queue.lines = 0;
        queue.bytes = 0;
        return;
    }
    queue.work.notify_one();
}

// With the console's mutex held: one more line lost at the end of the queue.
void drop(Queue& queue) {
    if (!queue.entries.empty() && queue.entries.back().dropped > 0) {
        ++queue.entries.back().dropped;
        return;
    }
    queue.entries.push_back({std::string(), 1, queue.next++});
    queue.work.notify_one();
}

// With the console's mutex held; never waits, as a writer calls it.
void tellOutputFailed(ConsoleState& console, const std::string& reason) noexcept {
    if (console.outputFailureTold) {
        return;
    }
    console.outputFailureTold = true;
    try {
        std::string line = withLineEnd("quillmarsh: cannot write the trace to standard output (" +
                                       reason + "); the work goes on without it");
        if (full(console.queues[1], line.size())) {
            drop(console.queues[1]);
        } else {
            push(console, 1, std::move(line));
        }
    } catch (...) {
        // Nowhere left to tell it.
    }
}

// One stream's writer: the only thread that waits for that stream.
void writerLoop(int index) {
    ConsoleState& console = state();
    Queue& queue = console.queues[index];
    std::unique_lock lock(console.mutex);
    while (true) {
        queue.work.wait(lock, [&] { return !queue.entries.empty(); });
        Entry entry = std::move(queue.entries.front());
        queue.entries.pop_front();
        if (entry.dropped == 0) {
            --queue.lines;
            queue.bytes -= entry.line.size();
            console.progress.notify_all();
        }
        lock.unlock();
        std::string reason;
        try {
            const std::string notice =
                entry.dropped > 0 ? dropNotice(entry.dropped, index) : std::string();
            const std::error_code error =
                detail::writeAll(descriptorOf(index), entry.dropped > 0 ? notice : entry.line);
            if (error) reason = error.message();
        } catch (const std::exception& failure) {
            try {
                reason = failure.what();
            } catch (...) {
            }
        }
        lock.lock();
        queue.done = std::max(queue.done, entry.number + 1);
        queue.stalled = false;
        if (!reason.empty() && index == 0) {
            tellOutputFailed(console, reason);
        }
        console.progress.notify_all();
    }
}

void flushAtExit() {
    flushConsole(kConsoleExitFlush);
}

// A fork's child makes no threads: after a fork of a process with threads only what is safe
// there should run (the thread sanitizer refuses a new thread), and the program's own fork
// execs at once. Its lines are written in place.
std::atomic<bool> forked{false};

void writeInPlace(ConsoleState& console) {
    for (Queue& queue : console.queues) queue.noWriter = true;
}

// In a fork's child: nothing queued.
void resetAfterFork() {
    forked = true;
    const ConsoleState* parent = current.load();
    if (parent == nullptr) return;
    auto* fresh = new ConsoleState;
    fresh->outputFailureTold = parent->outputFailureTold;
    fresh->silenced = parent->silenced;
    writeInPlace(*fresh);
    current.store(fresh);
}

[[maybe_unused]] const bool forksWatched = (detail::onForkInChild(resetAfterFork), true);

ConsoleState& state() {
    static const bool made = [] {
        detail::prepareConsole();
        auto* console = new ConsoleState;
        if (forked) writeInPlace(*console);
        current.store(console);
        std::atexit(flushAtExit);
        return true;
    }();
    static_cast<void>(made);
    return *current.load();
}

void print(Stream stream, std::string_view text) noexcept {
    ConsoleState& console = state();
    const int index = indexOf(stream);
    std::string line;
    std::string failure;
    try {
        line = withLineEnd(text);
    } catch (const std::exception& e) {
        try {
            failure = e.what();
        } catch (...) {
        }
    }
    std::unique_lock lock(console.mutex);
    if (stream == Stream::output && console.silenced) {
        return;
    }
    if (line.empty()) {
        if (stream == Stream::output) tellOutputFailed(console, failure);
        return;
    }
    Queue& queue = console.queues[index];
    if (full(queue, line.size()) && !queue.stalled) {
        console.progress.wait_until(lock, Clock::now() + kConsoleStallWait,
                                    [&] { return !full(queue, line.size()) || queue.stalled; });
        if (full(queue, line.size())) queue.stalled = true;
    }
    if (full(queue, line.size())) {
        drop(queue);
        return;
    }
    try {
        push(console, index, std::move(line));
    } catch (...) {
        // No room for the entry itself: the line is lost, as an unwritable one is.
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

bool flushConsole(std::chrono::milliseconds bound) noexcept {
    ConsoleState& console = state();
    std::unique_lock lock(console.mutex);
    const std::uint64_t output = console.queues[0].next;
    const std::uint64_t error = console.queues[1].next;
    return console.progress.wait_until(lock, Clock::now() + bound, [&] {
        return console.queues[0].done >= output && console.queues[1].done >= error;
    });
}

}  // namespace quillmarsh::support
