#include "archive/results_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quillmarsh::archive {

namespace {

// Messages are UTF-8 like all other text; on Windows path::string() would be
// in the ANSI code page, and throws for what that cannot hold.
std::string pathText(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

[[noreturn]] void fail(const std::filesystem::path& path, std::string_view what,
                       const std::string& reason) {
    throw ResultsFileError("results file \"" + pathText(path) + "\": " + std::string(what) + ": " +
                           reason);
}

#ifdef _WIN32
// FormatMessageW rather than std::system_category(), whose text is in the
// ANSI code page, not the console's UTF-8.
std::string lastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                          buffer[length - 1] == L' ')) {
        --length;
    }
    std::string text;
    if (length > 0) {
        const int wide = static_cast<int>(length);
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, wide, nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, buffer, wide, text.data(), size, nullptr, nullptr);
        }
    }
    LocalFree(buffer);
    return text.empty() ? "error " + std::to_string(code) : text;
}
#else
std::string errnoText(int error) {
    return std::generic_category().message(error);
}
#endif

}  // namespace

SaveFile::SaveFile(std::filesystem::path path) : path_(std::move(path)) {
#ifdef _WIN32
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write an append at
    // the end; the sharing flags let other jobs and programs hold it too.
    HANDLE handle = CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(path_, "cannot open for appending", lastErrorText());
    }
    handle_ = handle;
#else
    do {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        fail(path_, "cannot open for appending", errnoText(errno));
    }
#endif
}

SaveFile::SaveFile(SaveFile&& other) noexcept
    : path_(std::move(other.path_)), pending_(std::move(other.pending_)) {
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
}

SaveFile& SaveFile::operator=(SaveFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        pending_ = std::move(other.pending_);
#ifdef _WIN32
        handle_ = std::exchange(other.handle_, nullptr);
#else
        fd_ = std::exchange(other.fd_, -1);
#endif
    }
    return *this;
}

SaveFile::~SaveFile() {
    release();
}

bool SaveFile::isOpen() const {
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return fd_ >= 0;
#endif
}

void SaveFile::write(std::string_view text) {
    if (!isOpen()) {
        throw std::logic_error("results file \"" + pathText(path_) + "\" is already closed");
    }
    pending_.append(text);
}

void SaveFile::close() {
    if (!isOpen()) {
        throw std::logic_error("results file \"" + pathText(path_) + "\" is already closed");
    }
    std::string record = std::exchange(pending_, {});
#ifdef _WIN32
    HANDLE handle = static_cast<HANDLE>(std::exchange(handle_, nullptr));
    DWORD written = 0;
    const BOOL wrote =
        record.empty() ||
        WriteFile(handle, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    const std::string writeError = wrote ? std::string() : lastErrorText();
    const BOOL closed = CloseHandle(handle);
    if (!wrote) {
        fail(path_, "cannot append the record", writeError);
    }
    if (!record.empty() && written != record.size()) {
        fail(
            path_, "cannot append the record",
            "wrote " + std::to_string(written) + " of " + std::to_string(record.size()) + " bytes");
    }
    if (!closed) {
        fail(path_, "cannot close", lastErrorText());
    }
#else
    const int fd = std::exchange(fd_, -1);
    ssize_t written = 0;
    int writeError = 0;
    if (!record.empty()) {
        // One write only: a second one could land after another job's record.
        do {
            written = ::write(fd, record.data(), record.size());
        } while (written < 0 && errno == EINTR);
        writeError = written < 0 ? errno : 0;
    }
    // Don't retry close on EINTR: the descriptor is gone either way.
    const int closed = ::close(fd);
    const int closeError = closed < 0 ? errno : 0;
    if (writeError != 0) {
        fail(path_, "cannot append the record", errnoText(writeError));
    }
    if (static_cast<std::size_t>(written) != record.size()) {
        fail(
            path_, "cannot append the record",
            "wrote " + std::to_string(written) + " of " + std::to_string(record.size()) + " bytes");
    }
    if (closed < 0) {
        fail(path_, "cannot close", errnoText(closeError));
    }
#endif
}

void SaveFile::release() noexcept {
    pending_.clear();
#ifdef _WIN32
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(std::exchange(handle_, nullptr)));
    }
#else
    if (fd_ >= 0) {
        ::close(std::exchange(fd_, -1));
    }
#endif
}

void writeRecord(SaveFile& save_file, const std::vector<std::string>& listy) {
    save_file.write(kLineEnding);
    for (const std::string& item : listy) {
        support::printLine(item);
        save_file.write(kLineEnding);
        save_file.write(item);
    }
    save_file.close();
}

}  // namespace quillmarsh::archive
