#include <windows.h>

#include <algorithm>

#include "archive/results_file_platform.h"
#include "support/windows_error.h"

namespace quillmarsh::archive::detail {

namespace {

std::string lastErrorText() {
    const DWORD code = GetLastError();
    const std::string text = support::windowsErrorText(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

HANDLE handle(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

// A byte far beyond any content serves as the lock, so that readers and the
// data itself are never locked out.
OVERLAPPED lockByte() {
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    return at;
}

}  // namespace

NativeFile openForAppending(const std::filesystem::path& path, bool& regular) {
    // GENERIC_WRITE: appends, the lock and the taking back of a torn append
    // all need it. The sharing flags let other jobs and programs hold it too.
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        fail(path, "cannot open for appending", lastErrorText());
    }
    // NUL and pipes are taken as ">>" takes them; only a disk file has a size
    // to go back to.
    regular = GetFileType(opened) == FILE_TYPE_DISK;
    return reinterpret_cast<NativeFile>(opened);
}

std::string closeFile(NativeFile file) {
    return CloseHandle(handle(file)) ? std::string() : lastErrorText();
}

void closeQuietly(NativeFile file) noexcept {
    CloseHandle(handle(file));
}

Appender::Appender(NativeFile file, bool regular) : file_(file), regular_(regular) {}

LockTry Appender::tryLock() {
    if (locked_) return LockTry::taken;
    if (!regular_) return LockTry::unsupported;
    OVERLAPPED at = lockByte();
    if (LockFileEx(handle(file_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
        locked_ = true;
        return LockTry::taken;
    }
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockTry::busy
                                                                      : LockTry::unsupported;
}

Appender::~Appender() {
    if (locked_) {
        OVERLAPPED at = lockByte();
        UnlockFileEx(handle(file_), 0, 1, 0, &at);
    }
}

bool Appender::size(unsigned long long& bytes, std::string& error) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle(file_), &size)) {
        error = lastErrorText();
        return false;
    }
    bytes = static_cast<unsigned long long>(size.QuadPart);
    return true;
}

long long Appender::write(std::string_view bytes, std::string& error) {
    // Both halves all ones: at the file's end, whatever others appended. A
    // device or a pipe has no end to write at.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFF;
    at.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle(file_), bytes.data(), chunk, &written, regular_ ? &at : nullptr)) {
        error = lastErrorText();
        return -1;
    }
    return written;
}

bool Appender::truncate(unsigned long long bytes, std::string& error) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(bytes);
    if (!SetFilePointerEx(handle(file_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle(file_))) {
        error = lastErrorText();
        return false;
    }
    return true;
}

}  // namespace quillmarsh::archive::detail
