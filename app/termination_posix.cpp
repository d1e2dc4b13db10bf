#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/process_setup.h"
#include "app/supervisor.h"
#include "app/termination.h"
#include "archive/archive_job.h"
#include "support/console.h"
#include "ui/batch.h"

namespace quillmarsh::app {

namespace {

// The run's folder, which the supervisor removes once this process has gone; should the
// supervisor have been killed first, this process removes it on its way out.
struct RunFolder {
    std::string path;
    pid_t supervisor = 0;

    void removeIfOrphaned() const {
        if (path.empty() || getppid() == supervisor) return;
        // A thread of this process may be removing a folder of its own in there meanwhile
        // (the profile template's, its browser ended), which cuts a removal short.
        std::error_code ignored;  // what cannot be removed stays
        for (int attempt = 0; attempt < 20 && std::filesystem::exists(path, ignored); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::filesystem::remove_all(path, ignored);
        }
    }
};

// Taken from the environment, where the supervisor put it, so that nothing this process
// starts inherits it; only the folder that is also this process's TMPDIR counts.
RunFolder takeRunFolder() {
    RunFolder folder;
    const char* path = std::getenv(kRunFolderVariable);
    const char* tmp = std::getenv("TMPDIR");
    if (path != nullptr && tmp != nullptr && std::string_view(path) == tmp) {
        folder = {path, getppid()};
    }
    unsetenv(kRunFolderVariable);
    return folder;
}

}  // namespace

void endBrowsersOnTermination() {
    const RunFolder runFolder = takeRunFolder();
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    if (pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0) return;

    // A plain thread, so it takes no number from the program's thread names.
    std::thread([ending, runFolder] {
        int sig = 0;
        if (sigwait(&ending, &sig) != 0) return;
        // A batch under way stops first and names its links in flight; its browsers end
        // with it. The bound covers its wait for the jobs and the browsers' end.
        ui::stopBatchForTermination(2 * ui::kStoppedJobsBound);
        archive::endAllBrowsers();
        runFolder.removeIfOrphaned();
        // What the trace still holds gets the exit's bounded time, then the program goes
        // the way the signal would have taken it.
        support::flushConsole(support::kConsoleExitFlush);
        // Everything has been ended in order: a core (SIGQUIT's) would tell nothing.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        raiseDefault(sig);
    }).detach();
}

}  // namespace quillmarsh::app
