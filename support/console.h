#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace quillmarsh::support {

// Standard output and error output, one whole line per call: the text and its
// line end go out in a single write, so lines of concurrent threads interleave
// only as whole lines. Text is UTF-8; on Windows the console's output code page
// is switched to UTF-8 before the first line.
//
// A call never waits for the console: each stream has a writer thread of its
// own behind a bounded queue, and a line goes out after the lines printed
// before it on that stream. A stream that stops taking output (a pipe nobody
// reads, a terminal stopped by Ctrl-S) fills its queue; further lines are
// dropped and counted, and once the stream takes output again one line says
// how many were lost. At exit what is queued gets kConsoleExitFlush to go out,
// and is then given up.
//
// The trace is best effort: a line that cannot be written (a full disk, a
// closed pipe, no console at all) is dropped, and nothing is thrown, so a
// failing console never costs a job or its record. The first failure of
// standard output is told once on the error output, while that works.
void printLine(std::string_view text) noexcept;
void printErrorLine(std::string_view text) noexcept;

// From now on printLine writes nothing, wherever it is sent: the window has
// closed, and threads that live on until the process ends must not print.
// The error output stays. Lines printed before still go out.
void silenceOutput() noexcept;

// Lines a stream's queue holds, and their bytes; a line longer than the byte
// bound still goes into an empty queue.
inline constexpr std::size_t kConsoleQueueLines = 512;
inline constexpr std::size_t kConsoleQueueBytes = std::size_t{1} << 20;
// How long a line waits for room in a full queue while its stream is moving;
// a stream that took nothing meanwhile counts as stopped, and lines for it are
// dropped at once until it takes output again.
inline constexpr std::chrono::milliseconds kConsoleStallWait{200};
// What the lines still queued at exit get, even when their stream has stopped.
inline constexpr std::chrono::milliseconds kConsoleExitFlush{1000};

// Waits until every line printed before the call is out (written, or failed),
// but no longer than bound. True when all were.
bool flushConsole(std::chrono::milliseconds bound = kConsoleExitFlush) noexcept;

}  // namespace quillmarsh::support
