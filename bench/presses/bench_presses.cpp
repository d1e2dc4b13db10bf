// A day of presses in one window: the real binary, one link per press against the fixture
// site, each box dismissed, the next press after the heartbeat. After each press it counts
// the run's live processes (the program, its window, drivers, browsers and their helpers)
// and sums their proportional set size and anonymous memory. Each press ends the browsers of the
// press before, so both should reach a plateau at the second press and stay on it. Usage:
// bench_presses [firefox|firefoxalone] [presses]
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
// What a sleeping heartbeat thread holds: its touched stack and its arena's first pages.
constexpr double kHeartbeatKiB = 128;

// Of one process in KiB, from smaps_rollup: its proportional set size, and its share of
// anonymous memory (its heaps and stacks); 0 once it has gone. The PSS of a library's pages
// falls and rises as other programs on the machine (another test's Qt or Firefox) map the
// same files; anonymous memory is the run's own, and where a leak would show.
struct Memory {
    long pss = 0;
    long anon = 0;
};

Memory memoryKiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory m;
    std::string name;
    while (rollup >> name) {
        if (name == "Pss:") rollup >> m.pss;
        if (name == "Pss_Anon:") rollup >> m.anon;
        rollup.ignore(1 << 12, '\n');
    }
    return m;
}

struct Sample {
    std::size_t processes = 0;
    long pssKiB = 0;   // every process of the run
    long anonKiB = 0;  // every process of the run
    // The window's process: the program's own, which lives all day.
    long windowAnonKiB = 0;
    std::size_t windowThreads = 0;
};

std::size_t threadsOf(pid_t pid) {
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task",
                                                    error);
    return error ? 0 : static_cast<std::size_t>(std::distance(tasks, {}));
}

Sample sample(e2e::ProgramRun& run) {
    Sample s;
    const std::optional<pid_t> window = run.windowProcess();
    for (const std::string& described : run.leftBehind()) {
        const pid_t pid = static_cast<pid_t>(std::atol(described.c_str()));
        const Memory m = memoryKiB(pid);
        ++s.processes;
        s.pssKiB += m.pss;
        s.anonKiB += m.anon;
        if (window && pid == *window) {
            s.windowAnonKiB = m.anon;
            s.windowThreads = threadsOf(pid);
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
        least.pssKiB = std::min(least.pssKiB, s.pssKiB);
        least.anonKiB = std::min(least.anonKiB, s.anonKiB);
        least.windowAnonKiB = std::min(least.windowAnonKiB, s.windowAnonKiB);
        least.windowThreads = std::max(least.windowThreads, s.windowThreads);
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
            "press %2d: %3zu processes, PSS %6.1f MiB, anonymous %6.1f MiB, the "
            "window's anonymous %5.1f MiB in %zu threads\n",
            press, s.processes, static_cast<double>(s.pssKiB) / 1024.0,
            static_cast<double>(s.anonKiB) / 1024.0, static_cast<double>(s.windowAnonKiB) / 1024.0,
            s.windowThreads);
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
    // The PSS is shown, not judged: it moves with what other programs share (above).
    const struct {
        const char* name;
        long Sample::*field;
        bool judged;
    } figures[] = {{"the run's anonymous", &Sample::anonKiB, true},
                   {"the run's PSS", &Sample::pssKiB, false}};
    for (const auto& [name, field, judged] : figures) {
        const double plateau = medianOf(kPlateauFirst, kPlateauPresses, field);
        const double tail = medianOf(tailFirst, kTailPresses, field);
        const bool flat = tail <= plateau * (1 + kMemoryMargin);
        if (judged) memoryFlat = memoryFlat && flat;
        std::printf(
            "memory, %s: median of presses 2-5 %.1f MiB, of the last five %.1f MiB, "
            "%+.1f %% (goal within +%.0f %%: %s%s)\n",
            name, plateau / 1024.0, tail / 1024.0, 100.0 * (tail - plateau) / plateau,
            100.0 * kMemoryMargin, flat ? "flat" : "GROWING", judged ? "" : ", not judged");
    }
    // The window keeps one thread per press, the press's heartbeat, which never ends; its
    // stack and its allocator's arena are the window's one growth by design. Beyond one
    // thread a press, or more memory a press than such a thread holds, is a leak.
    const Sample& second = samples[kPlateauFirst];
    const Sample& last = samples.back();
    const auto added =
        static_cast<long>(last.windowThreads) - static_cast<long>(second.windowThreads);
    const long pressesBetween = presses - 1 - static_cast<long>(kPlateauFirst);
    const double perPressKiB = static_cast<double>(last.windowAnonKiB - second.windowAnonKiB) /
                               static_cast<double>(pressesBetween);
    const bool windowFlat = added == pressesBetween && perPressKiB <= kHeartbeatKiB;
    std::printf(
        "the window: %ld threads more from press 2 to press %d (one heartbeat a press: "
        "%ld); anonymous memory %+.1f KiB a press (goal at most %.0f KiB: %s)\n",
        added, presses, pressesBetween, perPressKiB, kHeartbeatKiB,
        windowFlat ? "flat beyond the heartbeats" : "GROWING");
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("after the close: exit %s, processes left %zu\n", exited ? "0" : "FAILED", left);
    return processesFlat && memoryFlat && windowFlat && exited && left == 0 ? 0 : 1;
}
