#pragma once

// The stand-ins' log lines, which several of them append to one file at once. Neither a
// stream's seek-then-write nor Wine's append-only handle (which also seeks to the end, then
// writes) is whole against another process doing the same, so each line goes to the end
// under the file's lock, in one write.

#include <windows.h>

#include <string>

namespace quillmarsh::test::fake {

inline void appendLogLine(const std::string& file, const std::string& line) {
    if (file.empty()) return;
    const HANDLE log = CreateFileA(file.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    if (LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        SetFilePointerEx(log, LARGE_INTEGER{}, nullptr, FILE_END);
        const std::string text = line + "\n";
        DWORD written = 0;
        WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        UnlockFileEx(log, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(log);
}

}  // namespace quillmarsh::test::fake
