// The time from the close request to the program's exit, the real binary with
// one link and with six: each round archives the links (stand-in geckodriver,
// Chromium, the fixture site), dismisses the box, waits for the heartbeat,
// then asks the window to close and times until the program has been reaped.
// Each round also counts what was left behind. Usage: bench_exit [rounds]
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "tests/e2e/program_run.h"

namespace {

using namespace quillmarsh;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

struct Round {
    double seconds = -1;  // close request to exit; -1 when the round failed
    std::size_t left = 0;
};

Round closeToExit(const fixture::FixtureServer& site, std::size_t links) {
    Round round;
    e2e::ProgramRun run(site);
    const std::string typed = run.typeAndPress(std::vector<std::string>(links, e2e::kJackLink));
    if (!typed.empty()) {
        std::fprintf(stderr, "bench_exit: %s\n", typed.c_str());
        return round;
    }
    const auto box = run.waitForWindow("Archive", 180s);
    if (!box || !run.dismiss(*box) ||
        !test::eventually([&] { return run.count("Current Thread: Thread-10") == 1; }, 30s)) {
        std::fprintf(stderr, "bench_exit: the batch did not end with its box\n");
        return round;
    }
    const auto asked = Clock::now();
    run.requestClose();
    const int status = run.awaitExit(60s);
    const auto gone = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_exit: exit status %d\n%s", status, run.errors().c_str());
        return round;
    }
    round.seconds = std::chrono::duration<double>(gone - asked).count();
    round.left = run.leftBehind().size();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fixture::FixtureServer site(fixture::sourcePath("tests/archive/site"));

    std::vector<double> one;
    std::vector<double> six;
    std::size_t left = 0;
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which goes first, so neither always meets a warmer machine.
        for (const std::size_t links :
             r % 2 == 0 ? std::vector<std::size_t>{1, 6} : std::vector<std::size_t>{6, 1}) {
            const Round round = closeToExit(site, links);
            if (round.seconds < 0) {
                ++failed;
                continue;
            }
            (links == 1 ? one : six).push_back(round.seconds);
            left += round.left;
            std::printf("round %d, %zu link%s: %.3f s, %zu left\n", r + 1, links,
                        links == 1 ? "" : "s", round.seconds, round.left);
        }
    }
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    for (const auto& [name, values] : {std::pair{"one link", &one}, std::pair{"six links", &six}}) {
        if (values->empty()) continue;
        std::printf(
            "close to exit, %s: median %.3f s, quartiles %.3f-%.3f s, range %.3f-%.3f s "
            "(%zu rounds)\n",
            name, quantile(*values, 0.5), quantile(*values, 0.25), quantile(*values, 0.75),
            quantile(*values, 0.0), quantile(*values, 1.0), values->size());
    }
    std::printf("processes left behind: %zu; rounds failed: %d (goal: exit within 1 s, 0 left)\n",
                left, failed);
    return failed == 0 && left == 0 ? 0 : 1;
}
