#include "testing/console_capture.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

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

// Not inherited: a child started meanwhile must not write into the capture.
int openForWriting(const std::filesystem::path& path) {
#ifdef _WIN32
    const int fd =
        ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot capture the console");
    }
    return fd;
}

void closeFile(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

ScopedCapture::ScopedCapture(support::Stream stream)
    : stream_(stream),
      fd_(openForWriting(dir_.path() / kFileName)),
      previous_(support::redirectConsole(stream, fd_)) {}

ScopedCapture::~ScopedCapture() {
    support::redirectConsole(stream_, previous_);
    closeFile(fd_);
}

std::string ScopedCapture::text() const {
    // The lines printed so far may still be on their way; a generous bound for a slow machine.
    support::flushConsole(std::chrono::seconds(30));
    std::string bytes = readFile(dir_.path() / kFileName);
    const std::size_t end = bytes.rfind(support::kLineEnding);
    bytes.resize(end == std::string::npos ? 0 : end + support::kLineEnding.size());
    return bytes;
}

std::vector<std::string> ScopedCapture::lines() const {
    return splitLines(text(), support::kLineEnding);
}

}  // namespace quillmarsh::test
