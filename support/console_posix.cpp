/*
 * Writes to file descriptors with plain POSIX calls and starts detached threads that take no
 * ordinary signals. Errors come back as values, not exceptions, so the functions can be noexcept.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/console_platform.h"

namespace quillmarsh::support::detail {

void prepareConsole() noexcept {}

std::error_code writeAll(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::generic_category()};
        }
        // After a short write only the rest is offered again: of 10 bytes with 4 taken, the next
        // call gets the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

bool startWriter(void (*body)(int), int stream) noexcept {
    // The thread inherits the mask it is made under. Faults stay deliverable.
    sigset_t all;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, sig);
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &all, &previous) != 0) return false;
    bool started = false;
    try {
        std::thread(body, stream).detach();
        started = true;
    } catch (...) {
    }
    // The caller gets its own mask back whether or not the thread was made.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

void onForkInChild(void (*reset)()) noexcept {
    pthread_atfork(nullptr, nullptr, reset);
}

}  // namespace quillmarsh::support::detail
