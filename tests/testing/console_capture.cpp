/*
 * Swaps descriptor 1 or 2 for another file by duplicating descriptors, and reads back what landed
 * there. ScopedRedirect keeps a copy of the old descriptor and flushes the console before each
 * swap, so that a line goes to the side on which it was printed. ScopedCapture aims such a
 * redirect at a file in its own temporary directory and reads that file by path, so readers need
 * nothing from the writers but the flush.
 */
#include "testing/console_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "support/console.h"
#include "support/text.h"
#include "testing/files.h"

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace quillmarsh::test {

namespace {

const char* const kFileName = "console";
// A slow machine's console may take long to write what is queued.
constexpr std::chrono::seconds kFlushBound{30};

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Not inherited: a child started meanwhile must not write into the capture.
int openForWriting(const std::filesystem::path& path) {
#ifdef _WIN32
    const int fd =
        ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
#endif
    if (fd < 0) fail("cannot capture the console");
    return fd;
}

#ifdef _WIN32
int duplicate(int fd) {
    return ::_dup(fd);
}
int duplicateTo(int fd, int target) {
    return ::_dup2(fd, target);
}
void closeFile(int fd) {
    ::_close(fd);
}
int writeFile(int fd, const std::string& bytes) {
    return ::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
}
#else
int duplicate(int fd) {
    // The copy takes the lowest free number from 3 up, so it cannot land on a standard stream that
    // happens to be closed, and a program started by exec does not inherit it.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}
int duplicateTo(int fd, int target) {
    return ::dup2(fd, target);
}
void closeFile(int fd) {
    ::close(fd);
}
ssize_t writeFile(int fd, const std::string& bytes) {
    return ::write(fd, bytes.data(), bytes.size());
}
#endif

// Open for one full expression.
struct OpenedFile {
    explicit OpenedFile(const std::filesystem::path& path) : fd(openForWriting(path)) {}
    ~OpenedFile() { closeFile(fd); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int fd;
};

}  // namespace

ScopedRedirect::ScopedRedirect(Stream stream, int fd)
    : target_(stream == Stream::output ? 1 : 2), saved_(duplicate(target_)) {
    if (saved_ < 0) fail("cannot keep the console's descriptor");
    support::flushConsole(kFlushBound);
    if (duplicateTo(fd, target_) < 0) {
        // The destructor does not run when the constructor throws, so the copy is closed here.
        closeFile(saved_);
        fail("cannot redirect the console");
    }
}

ScopedRedirect::~ScopedRedirect() {
    support::flushConsole(kFlushBound);
    duplicateTo(saved_, target_);
    closeFile(saved_);
}

// The OpenedFile temporary lives until redirect_ is built, long enough for its descriptor to be
// duplicated; from then on descriptor 1 or 2 keeps the file open.
ScopedCapture::ScopedCapture(Stream stream)
    : target_(stream == Stream::output ? 1 : 2),
      redirect_(std::in_place, stream, OpenedFile(dir_.path() / kFileName).fd) {}

ScopedCapture::~ScopedCapture() {
    // The old descriptor has to be back first: otherwise the text passed on below would go into
    // the capture file again.
    redirect_.reset();
    if (!::testing::Test::HasFailure()) return;
    const std::string caught = readFile(dir_.path() / kFileName);
    if (caught.empty()) return;
    const std::string told = "--- caught on descriptor " + std::to_string(target_) + ":\n" +
                             caught + "\n--- end of what was caught\n";
    static_cast<void>(writeFile(target_, told));
}

std::string ScopedCapture::text() const {
    support::flushConsole(kFlushBound);
    std::string bytes = readFile(dir_.path() / kFileName);
    // Cuts after the last line end. Were it "\n", "a\nbc" would give position 1 and size 2,
    // leaving "a\n"; without a line end nothing is left.
    const std::size_t end = bytes.rfind(support::kLineEnding);
    bytes.resize(end == std::string::npos ? 0 : end + support::kLineEnding.size());
    return bytes;
}

std::vector<std::string> ScopedCapture::lines() const {
    return splitLines(text(), support::kLineEnding);
}

}  // namespace quillmarsh::test
