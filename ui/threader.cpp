/*
 * Constructing the object marks the thread as a daemon and starts it; run then prints and sleeps
 * in an endless loop.
 */
#include "ui/threader.h"

#include "support/console.h"
#include "support/sleep.h"

namespace quillmarsh::ui {

Threader::Threader(std::nullptr_t /*group*/) {
    support::printLine("started");
    setDaemon(true);
    start();
}

void Threader::run() {
    for (;;) {
        support::printLine("Current Thread: " + name());
        support::sleepFor(std::chrono::duration<double>(kPeriodSeconds));
    }
}

}  // namespace quillmarsh::ui
