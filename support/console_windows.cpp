#include <io.h>
#include <windows.h>

#include <thread>

#include "support/console_platform.h"

namespace quillmarsh::support::detail {

void prepareConsole() noexcept {
    SetConsoleOutputCP(CP_UTF8);
}

std::error_code writeAll(int fd, std::string_view bytes) noexcept {
    // 1 and 2 are the standard handles, whatever the C runtime holds there.
    HANDLE handle = fd == 1   ? GetStdHandle(STD_OUTPUT_HANDLE)
                    : fd == 2 ? GetStdHandle(STD_ERROR_HANDLE)
                              : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return {static_cast<int>(GetLastError()), std::system_category()};
        }
        if (written == 0) {
            // Success with nothing taken would loop for ever.
            return {ERROR_WRITE_FAULT, std::system_category()};
        }
        bytes.remove_prefix(written);
    }
    return {};
}

bool startWriter(void (*body)(int), int stream) noexcept {
    try {
        std::thread(body, stream).detach();
        return true;
    } catch (...) {
        return false;
    }
}

// No fork here.
void onForkInChild(void (*)()) noexcept {}

}  // namespace quillmarsh::support::detail
