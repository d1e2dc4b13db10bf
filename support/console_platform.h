#pragma once

// The system's part of the console writer: console_posix.cpp or console_windows.cpp.

#include <string_view>
#include <system_error>

namespace quillmarsh::support::detail {

// Readies the console for UTF-8 lines; called once, before the first one.
void prepareConsole() noexcept;

// Writes all of bytes to fd, a short write continued; the system's error when
// that fails.
std::error_code writeAll(int fd, std::string_view bytes) noexcept;

// Runs body(stream) on a detached thread that takes none of the process's
// signals (those are the program's signal thread's). False when no thread
// could be made.
bool startWriter(void (*body)(int), int stream) noexcept;

// Has reset called in the child of a fork, where no writer thread runs and
// the console's lock may have been held by a thread that is not there.
void onForkInChild(void (*reset)()) noexcept;

}  // namespace quillmarsh::support::detail
