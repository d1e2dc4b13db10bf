#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include "app/run_folder.h"
#include "app/termination.h"
#include "archive/archive_job.h"
#include "support/console.h"
#include "ui/batch.h"

namespace quillmarsh::app {

namespace {

// What a stop leaves to do before the process goes: every session deleted and every remote
// end stopped, its profile with it; the run's folder; the console's last lines.
[[noreturn]] void endNow() {
    archive::endAllBrowsers();
    removeRunFolder();
    support::flushConsole(support::kConsoleExitFlush);
    // The status the system's own handler ends a console program with.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// A program with windows learns of a log-off or a shutdown from WM_ENDSESSION, not from the
// console, and may be ended as soon as its window has handled it; so the batch stops here, on
// the main thread, before the message is answered.
class SessionEnd : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& /*eventType*/, void* message,
                           qintptr* /*result*/) override {
        const MSG& msg = *static_cast<const MSG*>(message);
        if (msg.message != WM_ENDSESSION || msg.wParam == FALSE) return false;
        ui::stopBatchOnMainThread();
        endNow();
    }
};

void watchForSessionEnd() {
    // Lives as long as the program: the application holds it by pointer only.
    static SessionEnd filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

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
    endNow();
}

}  // namespace

void endBrowsersOnTermination() {
    SetConsoleCtrlHandler(endOnControlEvent, TRUE);
    // Once the application exists.
    qAddPreRoutine(watchForSessionEnd);
}

}  // namespace quillmarsh::app
