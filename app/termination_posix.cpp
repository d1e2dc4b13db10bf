#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <thread>

#include "app/process_setup.h"
#include "app/termination.h"
#include "support/console.h"
#include "ui/batch.h"
#include "ui/termination_stop.h"
#include "webdriver/process/registry.h"

namespace quillmarsh::app {

void endBrowsersOnTermination() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    if (pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0) return;

    // A plain thread, so it takes no number from the program's thread names.
    std::thread([ending] {
        int sig = 0;
        if (sigwait(&ending, &sig) != 0) return;
        // A batch under way stops first and names its links in flight; its browsers end
        // with it. The bound covers its wait for the jobs and the browsers' end.
        ui::stopBatchForTermination(2 * ui::kStoppedJobsBound);
        webdriver::shutdownAll();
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
