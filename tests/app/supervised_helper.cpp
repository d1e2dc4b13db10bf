// A window stand-in under the real supervisor. It starts processes that leave
// its process group and session (a double fork and setsid, as a daemonising
// driver does), tells its own pid, the supervisor's and the daemon's on
// standard output, then ends as told:
//   supervised_helper exit N        returns N
//   supervised_helper abort         aborts
//   supervised_helper wait          waits until a signal ends it
// With "stubborn" as a third argument the daemon also ignores SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/supervisor.h"

namespace {

void say(const std::string& line) {
    const std::string whole = line + "\n";
    if (::write(STDOUT_FILENO, whole.data(), whole.size()) < 0) std::_Exit(3);
}

// A process that has left our group and session, and whose parent has gone.
void startDaemon(bool stubborn) {
    const pid_t first = fork();
    if (first < 0) std::_Exit(4);
    if (first == 0) {
        setsid();
        if (fork() == 0) {
            if (stubborn) signal(SIGTERM, SIG_IGN);
            say("daemon " + std::to_string(getpid()));
            // Nothing that the test reads stays open here.
            std::freopen("/dev/null", "w", stdout);
            for (;;) pause();
        }
        std::_Exit(0);
    }
    waitpid(first, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    bool stubborn = false;
    for (int i = 2; i < argc; ++i) stubborn = stubborn || std::strcmp(argv[i], "stubborn") == 0;
    return quillmarsh::app::runSupervised([&] {
        startDaemon(stubborn);
        say("window " + std::to_string(getpid()) + " " + std::to_string(getppid()));
        say("ready");
        if (mode == "exit") return std::atoi(argc > 2 ? argv[2] : "0");
        if (mode == "abort") std::abort();
        for (;;) pause();
    });
}
