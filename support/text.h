#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quillmarsh::support {

// The platform's text line end, the only one the console and the results file write.
#ifdef _WIN32
inline constexpr std::string_view kLineEnding = "\r\n";
#else
inline constexpr std::string_view kLineEnding = "\n";
#endif

// A span as messages give it: "250 ms" below a second, else "1.5 s", "30 s".
std::string secondsText(std::chrono::milliseconds span);

}  // namespace quillmarsh::support
