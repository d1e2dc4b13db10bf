#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/run_folder.h"

namespace quillmarsh::app {

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kPrefix[] = L"quillmarsh-run-";
constexpr wchar_t kLockTail[] = L".lock";

HANDLE lock = INVALID_HANDLE_VALUE;
fs::path folder;
std::atomic_flag removed;

// A folder is a dead run's when its lock beside it is gone. A run makes its lock before its
// folder and removes it after, so a living run's folder always has one.
void sweep(const fs::path& temp) {
    std::error_code error;
    fs::directory_iterator entries(temp, error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        const std::wstring name = entry.path().filename().wstring();
        if (name.rfind(kPrefix, 0) != 0 || !entry.is_directory(error)) continue;
        fs::path lockPath = entry.path();
        lockPath += kLockTail;
        if (GetFileAttributesW(lockPath.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        if (GetLastError() != ERROR_FILE_NOT_FOUND) continue;
        fs::remove_all(entry.path(), error);
    }
}

}  // namespace

void makeRunFolder() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return;
    sweep(temp);
    for (int attempt = 0; attempt < 100 && lock == INVALID_HANDLE_VALUE; ++attempt) {
        const fs::path candidate =
            temp / (kPrefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt));
        fs::path lockPath = candidate;
        lockPath += kLockTail;
        // No sharing, and deleted by the system when the last handle closes: a process that
        // dies, even by TerminateProcess, leaves no lock.
        lock = CreateFileW(lockPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (lock == INVALID_HANDLE_VALUE) continue;
        if (!CreateDirectoryW(candidate.c_str(), nullptr)) {
            CloseHandle(lock);
            lock = INVALID_HANDLE_VALUE;
            continue;
        }
        folder = candidate;
    }
    // Without a folder of its own the program works in %TEMP% as before.
    if (lock == INVALID_HANDLE_VALUE) return;
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    SetEnvironmentVariableW(L"TMP", folder.c_str());
}

void removeRunFolder() {
    if (lock == INVALID_HANDLE_VALUE || removed.test_and_set()) return;
    std::error_code error;
    fs::remove_all(folder, error);
    // What a file still in use kept is the next start's to remove, once the lock is gone.
    CloseHandle(lock);
}

}  // namespace quillmarsh::app
