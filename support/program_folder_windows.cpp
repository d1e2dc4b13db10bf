/*
 * Asks Windows for the executable's full path, in a buffer that grows until it fits, and drops the
 * file name.
 */
#include <windows.h>

#include <string>

#include "support/program_folder.h"

namespace quillmarsh::support {

std::filesystem::path programFolder() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A path cut short reports the whole buffer size, so only a smaller length is complete.
        if (length < path.size()) {
            return std::filesystem::path(path.substr(0, length)).parent_path();
        }
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}

}  // namespace quillmarsh::support
