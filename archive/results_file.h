#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::archive {

// Resolved against the working directory when a job opens it.
inline constexpr std::string_view kResultsFileName = "tweetsSaved.txt";

// The results file cannot be opened or written; what() names the file and
// the reason.
class ResultsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long an append waits for the file's lock while another program holds it.
inline constexpr std::chrono::milliseconds kLockNoticeAfter{1000};  // then it says so, once
inline constexpr std::chrono::milliseconds kLockWaitBound{30'000};  // then the append fails
// How often a held lock is tried again.
inline constexpr std::chrono::milliseconds kLockRetry{25};

// What a test may shorten; the program always waits with the defaults.
struct LockWait {
    std::chrono::milliseconds noticeAfter = kLockNoticeAfter;
    std::chrono::milliseconds bound = kLockWaitBound;
};

// A job's own handle on the results file (`save_file`). Text written to it is
// gathered and reaches the file as one append at close(): under a write lock
// that only a writer can take (on Linux an open file description's lock, which
// a reader's flock does not meet), and one at a time within this process, so
// records of concurrent jobs, also of other processes, never mix, also where
// the system's own append is not atomic. An append that cannot land whole (a full disk) is
// taken back, leaving the file as it was. A lock that another program keeps
// longer than the bound makes the append fail, the file as it was.
class SaveFile {
public:
    // Opens for appending, creating the file empty when missing; a symbolic
    // link is followed, as the shell's ">>" does. Whatever ">>" takes will do
    // (a device, a FIFO that a process reads), and opening never waits: a FIFO
    // that nothing reads fails at once. Only a regular file has a size to go
    // back to; elsewhere an append is a plain write.
    explicit SaveFile(std::filesystem::path path = std::filesystem::path(kResultsFileName),
                      LockWait lockWait = {});
    SaveFile(SaveFile&& other) noexcept;
    SaveFile& operator=(SaveFile&& other) noexcept;
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;
    // A handle that never reached close() is released with nothing written.
    ~SaveFile();

    const std::filesystem::path& path() const { return path_; }
    bool isOpen() const;

    // Gathers text (UTF-8 bytes, taken as they are). Throws std::logic_error
    // once closed.
    void write(std::string_view text);

    // Appends all gathered text, whole or not at all, and releases the
    // handle; the handle is released also when this throws ResultsFileError.
    void close();

private:
    void release() noexcept;

    std::filesystem::path path_;
    LockWait lockWait_;
    bool regular_ = true;
    std::string pending_;
    std::intptr_t file_ = -1;  // the descriptor, on Windows the HANDLE; -1 once released
};

// Text with each lone line feed made lineEnding; a CR LF stays as it is.
std::string withLineEnding(std::string_view text, std::string_view lineEnding);

// Writes the record `listy` and closes the handle: each item is echoed on the
// console as a line of its own, and the file gets one line break and then, for
// each item, a line break and the item. No line break follows the last item.
// A line break inside an item is written as the platform's, like the others;
// the console echo shows the item unchanged.
void writeRecord(SaveFile& save_file, const std::vector<std::string>& listy);

}  // namespace quillmarsh::archive
