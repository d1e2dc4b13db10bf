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

}  // namespace quillmarsh::support::detail
