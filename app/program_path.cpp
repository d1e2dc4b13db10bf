/*
 * Asks the operating system for the executable's path, not the working directory or command line,
 * and looks for named files in that folder.
 */
#include "app/program_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <system_error>

namespace quillmarsh::app {

std::filesystem::path programPath() {
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(std::wstring(self, length));
#else
    std::error_code ignored;
    // On failure this overload returns an empty path instead of throwing, and besideProgram turns
    // that into nullopt.
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
#endif
}

std::optional<std::filesystem::path> besideProgram(const std::filesystem::path& name) {
    const std::filesystem::path program = programPath();
    if (program.empty()) return std::nullopt;
    std::filesystem::path beside = program.parent_path() / name;
    std::error_code ignored;
    if (!std::filesystem::exists(beside, ignored)) return std::nullopt;
    return beside;
}

}  // namespace quillmarsh::app
