// Starts a daemon thread and returns from main while it runs:
//   sleeper  the daemon prints "tick" and sleeps 20 seconds, over and over
//   printer  the daemon prints "line N" as fast as it can
// The process must end with status 0 all the same.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "support/console.h"
#include "support/sleep.h"
#include "support/thread.h"

namespace {

using quillmarsh::support::printLine;
using quillmarsh::support::sleepFor;
using quillmarsh::support::Thread;

std::atomic<long> printed{0};

class Sleeper : public Thread {
protected:
    void run() override {
        while (true) {
            printLine("tick");
            printed.fetch_add(1);
            sleepFor(std::chrono::seconds(20));
        }
    }
};

class Printer : public Thread {
protected:
    void run() override {
        for (long n = 0;; ++n) {
            printLine("line " + std::to_string(n));
            printed.fetch_add(1);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    Thread* daemon = nullptr;
    long waitFor = 1;
    if (mode == "sleeper") {
        daemon = new Sleeper;
    } else if (mode == "printer") {
        daemon = new Printer;
        waitFor = 200;
    } else {
        quillmarsh::support::printErrorLine("usage: daemon_exit_helper sleeper|printer");
        return 2;
    }
    daemon->setDaemon(true);
    daemon->start();  // owns itself from here on
    while (printed.load() < waitFor) {
        sleepFor(std::chrono::milliseconds(1));
    }
    printLine("main done");
    return 0;
}
