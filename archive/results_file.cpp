#include "archive/results_file.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "support/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
std::string errorText(DWORD code) {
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

std::string lastErrorText() {
    return errorText(GetLastError());
}

using SystemError = DWORD;
constexpr SystemError kNoSpace = ERROR_DISK_FULL;
#else
std::string errorText(int error) {
    return std::generic_category().message(error);
}

using SystemError = int;
constexpr SystemError kNoSpace = ENOSPC;

std::string fileType(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a directory";
    return "not a regular file";
}
#endif

// Appends of this process go one at a time. The lock on the file keeps other
// processes out, but the system's append alone is not whole everywhere
// (Windows, network file systems). Never destroyed: a daemon thread may still
// be about at exit.
std::mutex& appendMutex() {
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

}  // namespace

std::string withLineEnding(std::string_view text, std::string_view lineEnding) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            result.append(lineEnding);
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

SaveFile::SaveFile(std::filesystem::path path, std::optional<std::size_t> spaceLeft)
    : path_(std::move(path)), spaceLeft_(spaceLeft) {
#ifdef _WIN32
    // GENERIC_WRITE: appends, the lock and the taking back of a torn append
    // all need it. The sharing flags let other jobs and programs hold it too.
    HANDLE handle = CreateFileW(path_.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(path_, "cannot open for appending", lastErrorText());
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        fail(path_, "cannot open for appending", "not a regular file");
    }
    handle_ = handle;
#else
    // O_NONBLOCK: a FIFO that nothing reads fails at once instead of holding
    // the job in open() for ever.
    do {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const int error = errno;
        struct stat info {};
        if (error == ENXIO && ::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            fail(path_, "cannot open for appending",
                 "not a regular file but " + fileType(info.st_mode) + " that nothing reads");
        }
        fail(path_, "cannot open for appending", errorText(error));
    }
    // Only a regular file can be appended to whole, or be left as it was.
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const std::string reason = errorText(errno);
        release();
        fail(path_, "cannot open for appending", reason);
    }
    if (!S_ISREG(info.st_mode)) {
        release();
        fail(path_, "cannot open for appending",
             "not a regular file but " + fileType(info.st_mode));
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
#endif
}

SaveFile::SaveFile(SaveFile&& other) noexcept
    : path_(std::move(other.path_)),
      pending_(std::move(other.pending_)),
      spaceLeft_(other.spaceLeft_) {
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
        spaceLeft_ = other.spaceLeft_;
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

namespace {

// The platform's part of one append: the file's own lock, its size, a write
// at its end and the taking back of a torn write.
#ifdef _WIN32
class Appender {
public:
    explicit Appender(HANDLE handle) : handle_(handle) {
        // A byte far beyond any content serves as the lock, so that readers
        // and the data itself are never locked out.
        OVERLAPPED at{};
        at.OffsetHigh = 0x40000000;
        locked_ = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
    }
    ~Appender() {
        if (locked_) {
            OVERLAPPED at{};
            at.OffsetHigh = 0x40000000;
            UnlockFileEx(handle_, 0, 1, 0, &at);
        }
    }
    bool locked() const { return locked_; }
    bool size(unsigned long long& bytes, SystemError& error) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle_, &size)) {
            error = GetLastError();
            return false;
        }
        bytes = static_cast<unsigned long long>(size.QuadPart);
        return true;
    }
    // How many bytes landed at the end, or -1 and the error.
    long long write(std::string_view bytes, SystemError& error) {
        // Both halves all ones: at the file's end, whatever others appended.
        OVERLAPPED at{};
        at.Offset = 0xFFFFFFFF;
        at.OffsetHigh = 0xFFFFFFFF;
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle_, bytes.data(), chunk, &written, &at)) {
            error = GetLastError();
            return -1;
        }
        return written;
    }
    bool truncate(unsigned long long bytes, SystemError& error) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(bytes);
        if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
            error = GetLastError();
            return false;
        }
        return true;
    }

private:
    HANDLE handle_;
    bool locked_ = false;
};
#else
class Appender {
public:
    explicit Appender(int fd) : fd_(fd) {
        int locked = 0;
        do {
            locked = ::flock(fd_, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        locked_ = locked == 0;
    }
    ~Appender() {
        if (locked_) ::flock(fd_, LOCK_UN);
    }
    bool locked() const { return locked_; }
    bool size(unsigned long long& bytes, SystemError& error) {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            error = errno;
            return false;
        }
        bytes = static_cast<unsigned long long>(info.st_size);
        return true;
    }
    long long write(std::string_view bytes, SystemError& error) {
        ssize_t written = 0;
        do {
            written = ::write(fd_, bytes.data(), bytes.size());
        } while (written < 0 && errno == EINTR);
        if (written < 0) error = errno;
        return written;
    }
    bool truncate(unsigned long long bytes, SystemError& error) {
        int done = 0;
        do {
            done = ::ftruncate(fd_, static_cast<off_t>(bytes));
        } while (done != 0 && errno == EINTR);
        if (done != 0) error = errno;
        return done == 0;
    }

private:
    int fd_;
    bool locked_ = false;
};
#endif

}  // namespace

void SaveFile::close() {
    if (!isOpen()) {
        throw std::logic_error("results file \"" + pathText(path_) + "\" is already closed");
    }
    const std::string record = std::exchange(pending_, {});
    std::string failure;  // empty: the record landed whole
    {
        std::lock_guard inProcess(appendMutex());
#ifdef _WIN32
        Appender file(static_cast<HANDLE>(handle_));
#else
        Appender file(fd_);
#endif
        unsigned long long before = 0;
        SystemError error{};
        if (!record.empty() && !file.size(before, error)) {
            failure = errorText(error);
        }
        // A short write goes on where it stopped: under the lock nothing else
        // lands in between. When the rest cannot follow, what did land is
        // taken back.
        std::size_t landed = 0;
        while (failure.empty() && landed < record.size()) {
            std::string_view rest = std::string_view(record).substr(landed);
            long long written = 0;
            if (spaceLeft_ && *spaceLeft_ == 0) {
                error = kNoSpace;
                written = -1;
            } else {
                if (spaceLeft_) rest = rest.substr(0, *spaceLeft_);
                written = file.write(rest, error);
            }
            if (written <= 0) {
                failure = written < 0 ? errorText(error) : "the system took no bytes";
                break;
            }
            landed += static_cast<std::size_t>(written);
            if (spaceLeft_) *spaceLeft_ -= static_cast<std::size_t>(written);
        }
        if (!failure.empty() && landed > 0) {
            // Unlocked, another process may have appended since: then its
            // record is not cut away with ours, and the torn part stays.
            unsigned long long now = 0;
            SystemError ignored{};
            const bool ours = file.locked() || (file.size(now, ignored) && now == before + landed);
            if (!ours) {
                failure += "; " + std::to_string(landed) + " of its " +
                           std::to_string(record.size()) +
                           " bytes are in the file and could not be taken back safely";
            } else if (!file.truncate(before, error)) {
                failure +=
                    "; " + std::to_string(landed) + " of its " + std::to_string(record.size()) +
                    " bytes are in the file and could not be taken back: " + errorText(error);
            }
        }
    }
#ifdef _WIN32
    const BOOL closed = CloseHandle(static_cast<HANDLE>(std::exchange(handle_, nullptr)));
    const std::string closeError = closed ? std::string() : lastErrorText();
#else
    // Don't retry close on EINTR: the descriptor is gone either way.
    const int closed = ::close(std::exchange(fd_, -1));
    const std::string closeError = closed == 0 ? std::string() : errorText(errno);
#endif
    if (!failure.empty()) {
        fail(path_, "cannot append the record", failure);
    }
    if (!closeError.empty()) {
        fail(path_, "cannot close", closeError);
    }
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
        save_file.write(withLineEnding(item, kLineEnding));
    }
    save_file.close();
}

}  // namespace quillmarsh::archive
