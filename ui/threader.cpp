/*
 * Prints the thread's name in an endless loop, sleeping between lines; the constructor starts it
 * last, with sleep_ and the daemon flag already set.
 */
#include "ui/threader.h"

#include <utility>

#include "support/console.h"

namespace quillmarsh::ui {

Threader::Threader(std::nullptr_t /*group*/, std::function<void(double seconds)> sleep)
    : sleep_(sleep ? std::move(sleep) : support::sleepSeconds) {
    support::printLine("started");
    setDaemon(true);
    start();
}

void Threader::run() {
    for (;;) {
        support::printLine("Current Thread: " + name());
        sleep_(kPeriodSeconds);
    }
}

}  // namespace quillmarsh::ui
