/*
 * Has Windows allocate the message, trims its end, copies it out as UTF-8 and then frees the
 * buffer.
 */
#include "support/windows_error.h"

#include <windows.h>

#include "support/utf16.h"

namespace quillmarsh::support {

std::string windowsErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer through this argument, hence the cast. A
    // failure returns 0, which skips the trimming.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                          buffer[length - 1] == L' ')) {
        --length;
    }
    std::string text = narrow(std::wstring_view(buffer, length));
    LocalFree(buffer);
    return text;
}

}  // namespace quillmarsh::support
