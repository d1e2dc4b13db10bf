/*
 * Forks, runs body in the child under RLIMIT_FSIZE and brings its text back through a pipe. The
 * child sends body's result and exits with 0, or sends the failure's message and exits with 1. The
 * parent reads the pipe to its end, then reaps the child, and turns any other ending than exit
 * code 0 into an exception that carries the text.
 */
#include "testing/file_size_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "support/console.h"

namespace quillmarsh::test {

namespace {

// One write may take only part of the bytes, so the rest is offered again; an interrupted call is
// repeated, and another error ends the attempt silently.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void runChild(int out, std::uintmax_t limit,
                           const std::function<std::string()>& body) {
    int code = 0;
    std::string told;
    try {
        std::signal(SIGXFSZ, SIG_IGN);
        // The echo of the items is not what this is about.
        support::silenceOutput();
        // The limit governs regular files, not the pipe, so the text sent back may be longer than
        // limit.
        const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) {
            throw std::system_error(errno, std::generic_category(), "setrlimit");
        }
        told = body();
    } catch (const std::exception& failure) {
        told = failure.what();
        code = 1;
    } catch (...) {
        told = "unknown failure";
        code = 1;
    }
    writeAll(out, told);
    // No exit handlers: they are the parent's.
    ::_exit(code);
}

}  // namespace

std::string underFileSizeLimit(std::uintmax_t limit, const std::function<std::string()>& body) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        // close may change errno, so fork's error is kept first.
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        throw std::system_error(error, std::generic_category(), "fork");
    }
    if (child == 0) {
        ::close(ends[0]);
        runChild(ends[1], limit, body);
    }
    ::close(ends[1]);
    std::string told;
    char chunk[4096];
    ssize_t got = 0;
    // read returns 0 only when no write end is open, hence the parent's close above. Reading comes
    // before waitpid because a child with more text than the pipe holds blocks until someone
    // reads.
    while ((got = ::read(ends[0], chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        told.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the child under a file size limit ended with status " +
                                 std::to_string(status) + ": " + told);
    }
    return told;
}

}  // namespace quillmarsh::test
