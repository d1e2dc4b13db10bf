#include <windows.h>

#include "app/run_folder.h"
#include "app/termination.h"
#include "support/console.h"
#include "ui/batch.h"
#include "ui/termination_stop.h"
#include "webdriver/process/registry.h"

namespace quillmarsh::app {

namespace {

// On a thread of the system's own, for Ctrl-C, Ctrl-Break, the console window's close, a
// log-off and a shutdown. The Job objects end the remote ends with this process whatever
// happens; what this adds is the line for each link in flight and the removal of the
// profiles the program made, which only a Delete Session and an orderly stop do.
BOOL WINAPI endOnControlEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    // The same order as for a terminating signal elsewhere: the batch names its links in
    // flight, then every session is deleted and every remote end stopped, its profile
    // with it. A close gives a few seconds only; what it cuts short the Job objects end.
    ui::stopBatchForTermination(2 * ui::kStoppedJobsBound);
    webdriver::shutdownAll();
    removeRunFolder();
    support::flushConsole(support::kConsoleExitFlush);
    // The status the system's own handler ends a console program with.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void endBrowsersOnTermination() {
    SetConsoleCtrlHandler(endOnControlEvent, TRUE);
}

}  // namespace quillmarsh::app
