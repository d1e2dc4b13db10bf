#pragma once

#include <string>

namespace quillmarsh::support {

// The system's text for a Windows error code (GetLastError, WSAGetLastError), in
// UTF-8 and without the line end and blanks that FormatMessage leaves after it;
// empty when the system has none. Not std::system_category(), whose text is in the
// ANSI code page on some toolchains and unknown to others.
std::string windowsErrorText(unsigned long code);

}  // namespace quillmarsh::support
