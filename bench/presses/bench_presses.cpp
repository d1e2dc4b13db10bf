// A day of presses in one window: the real binary, one link per press against the fixture
// site, each box dismissed, the next press after the heartbeat. After each press it counts
// the run's live processes (the program, its window, drivers, browsers and their helpers)
// and sums their proportional set size. Each press ends the browsers of the press before,
// so both should reach a plateau at the second press and stay on it.
// Usage: bench_presses [firefox|firefoxalone] [presses]
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "tests/e2e/program_run.h"

namespace {

using namespace quillmarsh;
using namespace std::chrono_literals;

// The press's browser has loaded its helpers by then; the figures are of a settled run.
constexpr auto kSettle = 3s;
constexpr std::size_t kPlateauFirst = 1;
constexpr std::size_t kPlateauPresses = 4;
constexpr std::size_t kTailPresses = 5;
constexpr int kLooks = 5;
// Firefox's heap moves between runs of the same page; more than this is growth.
constexpr double kMemoryMargin = 0.10;

// Of one process in KiB, from smaps_rollup: its proportional set size, and what it alone
// holds (its private pages, the unique set); 0 once it has gone.
struct Memory {
    long pss = 0;
    long uss = 0;
};

Memory memoryKiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory m;
    std::string name;
    long kib = 0;
    while (rollup >> name) {
        if (name == "Pss:" || name == "Private_Clean:" || name == "Private_Dirty:") {
            rollup >> kib;
            (name == "Pss:" ? m.pss : m.uss) += kib;
        }
        rollup.ignore(1 << 12, '\n');
    }
    return m;
}

struct Sample {
    std::size_t processes = 0;
    // The window's process, the program's own, which lives all day. Its PSS moves with
    // whatever else maps its libraries; what it holds alone does not.
    long windowKiB = 0;
    long windowOwnKiB = 0;
    long pssKiB = 0;  // every process of the run
};

Sample sample(e2e::ProgramRun& run) {
    Sample s;
    const std::optional<pid_t> window = run.windowProcess();
    for (const std::string& described : run.leftBehind()) {
        const pid_t pid = static_cast<pid_t>(std::atol(described.c_str()));
        const Memory m = memoryKiB(pid);
        ++s.processes;
        s.pssKiB += m.pss;
        if (window && pid == *window) {
            s.windowKiB = m.pss;
            s.windowOwnKiB = m.uss;
        }
    }
    return s;
}

// Firefox frees what a page load left at its own pace: the least of a few looks a second
// apart is what the press holds, not what it has yet to collect.
Sample settled(e2e::ProgramRun& run) {
    Sample least = sample(run);
    for (int look = 1; look < kLooks; ++look) {
        std::this_thread::sleep_for(1s);
        const Sample s = sample(run);
        least.processes = std::max(least.processes, s.processes);
        least.windowKiB = std::min(least.windowKiB, s.windowKiB);
        least.windowOwnKiB = std::min(least.windowOwnKiB, s.windowOwnKiB);
        least.pssKiB = std::min(least.pssKiB, s.pssKiB);
    }
    return least;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "firefox";
    const int presses = argc > 2 ? std::max(8, std::atoi(argv[2])) : 20;
    e2e::RunOptions options;
    if (mode == "firefox") {
        options.browser = fixture::BrowserKind::Firefox;
    } else if (mode == "firefoxalone") {
        options.browser = fixture::BrowserKind::FirefoxAlone;
    } else {
        std::fprintf(stderr, "usage: bench_presses [firefox|firefoxalone] [presses]\n");
        return 2;
    }
    const fixture::FixtureServer site(fixture::sourcePath("tests/archive/site"));
    e2e::ProgramRun run(site, options);

    std::vector<Sample> samples;
    for (int press = 1; press <= presses; ++press) {
        // From the second press on, the fields still hold the link: the button alone.
        const std::string typed = run.typeAndPress(
            press == 1 ? std::vector<std::string>{e2e::kJackLink} : std::vector<std::string>{});
        const auto box = typed.empty() ? run.waitForWindow("Archive", 180s) : std::nullopt;
        const std::string heartbeat = "Current Thread: Thread-" + std::to_string(10 * press);
        if (!box || !run.dismiss(*box) ||
            !test::eventually([&] { return run.count(heartbeat) == 1; }, 60s)) {
            std::fprintf(stderr, "bench_presses: press %d did not end with its box: %s\n%s", press,
                         typed.c_str(), run.errors().c_str());
            return 1;
        }
        std::this_thread::sleep_for(kSettle);
        samples.push_back(settled(run));
        const Sample& s = samples.back();
        std::printf(
            "press %2d: %3zu processes, window %5.1f MiB PSS (%5.1f MiB its own), "
            "all %6.1f MiB PSS\n",
            press, s.processes, static_cast<double>(s.windowKiB) / 1024.0,
            static_cast<double>(s.windowOwnKiB) / 1024.0, static_cast<double>(s.pssKiB) / 1024.0);
        std::fflush(stdout);
    }

    run.requestClose();
    const int status = run.awaitExit(60s);
    const std::size_t left = run.leftBehind().size();

    // Presses 2-5 make the plateau, the last five are held against it.
    const auto medianOf = [&](std::size_t first, std::size_t count, long Sample::*field) {
        std::vector<double> values;
        for (std::size_t i = first; i < first + count; ++i) {
            values.push_back(static_cast<double>(samples[i].*field));
        }
        return median(values);
    };
    const auto mostOf = [&](std::size_t first, std::size_t count) {
        std::size_t most = 0;
        for (std::size_t i = first; i < first + count; ++i) {
            most = std::max(most, samples[i].processes);
        }
        return most;
    };
    const std::size_t tailFirst = samples.size() - kTailPresses;
    const std::size_t plateauProcesses = mostOf(kPlateauFirst, kPlateauPresses);
    const std::size_t tailProcesses = mostOf(tailFirst, kTailPresses);
    const bool processesFlat = samples.back().processes == samples[kPlateauFirst].processes &&
                               tailProcesses <= plateauProcesses;
    std::printf("mode %s, %d presses, cores %u\n", mode.c_str(), presses,
                std::thread::hardware_concurrency());
    std::printf(
        "processes: press 2 %zu, presses 2-5 at most %zu; last five at most %zu; "
        "press %d %zu (%s)\n",
        samples[kPlateauFirst].processes, plateauProcesses, tailProcesses, presses,
        samples.back().processes, processesFlat ? "flat" : "GROWING");
    bool memoryFlat = true;
    for (const auto& [name, field] : {std::pair{"the window's own", &Sample::windowOwnKiB},
                                      std::pair{"all processes'", &Sample::pssKiB}}) {
        const double plateau = medianOf(kPlateauFirst, kPlateauPresses, field);
        const double tail = medianOf(tailFirst, kTailPresses, field);
        const bool flat = tail <= plateau * (1 + kMemoryMargin);
        memoryFlat = memoryFlat && flat;
        std::printf(
            "memory, %s: median of presses 2-5 %.1f MiB, of the last five %.1f MiB, "
            "%+.1f %% (goal within +%.0f %%: %s)\n",
            name, plateau / 1024.0, tail / 1024.0, 100.0 * (tail - plateau) / plateau,
            100.0 * kMemoryMargin, flat ? "flat" : "GROWING");
    }
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("after the close: exit %s, processes left %zu\n", exited ? "0" : "FAILED", left);
    return processesFlat && memoryFlat && exited && left == 0 ? 0 : 1;
}
