#pragma once

#include <string_view>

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

enum class Stream { output, error };

// Sends printLine (Stream::output) or printErrorLine (Stream::error) to the
// file descriptor fd from now on, once a line being written is out, and
// returns the one used until then: at first 1 and 2, which on Windows mean the
// standard handles. The caller keeps fd open for as long as it is in use.
int redirectConsole(Stream stream, int fd) noexcept;

}  // namespace quillmarsh::support
