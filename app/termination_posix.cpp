#include <pthread.h>
#include <signal.h>

#include <thread>

#include "app/process_setup.h"
#include "app/termination.h"
#include "support/console.h"
#include "webdriver/process/registry.h"

namespace quillmarsh::app {

void endBrowsersOnTermination() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, sig);
    if (pthread_sigmask(SIG_BLOCK, &ending, nullptr) != 0) return;

    // A plain thread, so it takes no number from the program's thread names.
    std::thread([ending] {
        int sig = 0;
        if (sigwait(&ending, &sig) != 0) return;
        webdriver::shutdownAll();
        // What the trace still holds gets the exit's bounded time, then the program goes
        // the way the signal would have taken it.
        support::flushConsole(support::kConsoleExitFlush);
        raiseDefault(sig);
    }).detach();
}

}  // namespace quillmarsh::app
