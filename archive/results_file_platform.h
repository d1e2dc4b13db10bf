#pragma once

// The system's part of the results file: results_file_posix.cpp or
// results_file_windows.cpp. Failures come back as the system's own text.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmarsh::archive::detail {

using NativeFile = std::intptr_t;  // a descriptor, on Windows a HANDLE
inline constexpr NativeFile kNoFile = -1;

// Throws ResultsFileError naming the file; results_file.cpp.
[[noreturn]] void fail(const std::filesystem::path& path, std::string_view what,
                       const std::string& reason);

// Opens for appending, creating the file when missing; `regular` tells whether
// it is a regular file, with a size that a torn append can be cut back to.
NativeFile openForAppending(const std::filesystem::path& path, bool& regular);

// Empty when the file closed well, else why not.
std::string closeFile(NativeFile file);
// For a handle given up on: nothing to tell.
void closeQuietly(NativeFile file) noexcept;

// What one try for the file's lock came to.
enum class LockTry {
    taken,
    busy,         // another holds it
    unsupported,  // the file or its file system keeps no locks: appends go unlocked
};

// One append's hold on the file: its own lock, once taken, for as long as this
// lives, its size, a write at its end and the taking back of a torn write.
class Appender {
public:
    Appender(NativeFile file, bool regular);
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Never waits.
    LockTry tryLock();
    bool locked() const { return locked_; }
    bool size(unsigned long long& bytes, std::string& error);
    // How many bytes landed at the end, or -1 and the error.
    long long write(std::string_view bytes, std::string& error);
    bool truncate(unsigned long long bytes, std::string& error);

private:
    NativeFile file_;
    bool regular_;
    bool locked_ = false;
};

}  // namespace quillmarsh::archive::detail
