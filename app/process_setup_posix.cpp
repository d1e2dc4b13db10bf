#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/process_setup.h"

namespace quillmarsh::app {

void setUpProcess() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Those below are open, so the lowest free descriptor is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
    signal(SIGPIPE, SIG_IGN);
#ifdef M_ARENA_MAX
    // glibc gives threads arenas of their own, up to eight a core; each press leaves its
    // heartbeat thread for good, and with it an arena holding what that press's jobs left
    // there. Two shared arenas serve six jobs that mostly wait on their browsers.
    mallopt(M_ARENA_MAX, 2);
#endif
}

void raiseDefault(int sig) noexcept {
    signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    // Unblocking comes after the default action is back, so a sig already pending ends the process
    // here instead of reaching the old handler.
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
}

}  // namespace quillmarsh::app
