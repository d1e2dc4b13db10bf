// Time from start to the main window's first paint, as the process tells it: the program as
// main() runs it (its supervising parent included) and its window's program alone, against a plain
// Qt program showing the same widgets (the floor) and against a bare Qt window, in interleaved
// rounds, on an Xvfb of our own and on Qt's offscreen platform. Prints medians, spreads and the
// ratio to the floor from the same rounds.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/x_session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Contender {
    const char* name;
    fs::path binary;
};

// The program first and the floor second: the ratios below take them by place.
const Contender kContenders[] = {
    {"quillmarsh", QUILLMARSH_STARTUP_PROBE},
    {"same widgets (the floor)", QUILLMARSH_SAME_WIDGETS},
    {"quillmarsh's window alone", QUILLMARSH_STARTUP_PROBE_WINDOW},
    {"  + the program's libraries", QUILLMARSH_SAME_WIDGETS_PROGRAM_LIBS},
    {"bare window", QUILLMARSH_BARE_WINDOW},
};
constexpr std::size_t kProgram = 0;
constexpr std::size_t kFloor = 1;
constexpr std::size_t kWindowAlone = 2;
constexpr std::size_t kFloorProgramLibs = 3;
constexpr std::size_t kBare = std::size(kContenders) - 1;
constexpr double kGoal = 1.25;

using Environment = std::vector<std::pair<std::string, std::string>>;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Run {
    double paint;  // ms from fork to the first paint, as the child tells it
    double exit;   // ms from fork to the child's exit, which it takes at that paint
    double cpu;    // ms of user and system time over all its threads
};

Run timeOnce(const fs::path& binary, const fs::path& workDir, const Environment& env) {
    const fs::path errors = workDir / "child.err";
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        for (const auto& [name, value] : env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        fcntl(told[1], F_SETFD, 0);
        setenv("QUILLMARSH_PAINT_FD", std::to_string(told[1]).c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(told[1]);
    std::int64_t paintedAt = 0;
    const bool painted = read(told[0], &paintedAt, sizeof paintedAt) == sizeof paintedAt;
    close(told[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = Clock::now();
    if (!painted || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(binary.string() +
                                 " did not reach its first paint: " + slurp(errors));
    }
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    const auto since = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - start).count();
    };
    return {since(Clock::time_point(std::chrono::nanoseconds(paintedAt))), since(end),
            ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// The q-quantile of sorted values, interpolated between neighbours.
double quantile(const std::vector<double>& sorted, double q) {
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (at - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

struct Spread {
    double median;
    double low;   // 25th percentile
    double high;  // 75th percentile
    double min;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75), values.front()};
}

int coresAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

double medianOf(const std::vector<double>& values) {
    return spreadOf(values).median;
}

// Every round runs each contender once, who goes first rotating, so that drift and warm
// caches favour none; the ratios pair the runs of one round. CPU time steadies the picture
// on a busy machine, where waiting for a core swells the wall time.
void measure(const std::string& platform, const Environment& env, const fs::path& work,
             int rounds) {
    constexpr int kWarmups = 3;
    constexpr std::size_t kCount = std::size(kContenders);
    std::vector<double> wall[kCount];
    std::vector<double> exits[kCount];
    std::vector<double> cpu[kCount];
    for (int i = 0; i < kWarmups + rounds; ++i) {
        for (std::size_t k = 0; k < kCount; ++k) {
            const std::size_t which = (static_cast<std::size_t>(i) + k) % kCount;
            const Run run = timeOnce(kContenders[which].binary, work, env);
            if (i >= kWarmups) {
                wall[which].push_back(run.paint);
                exits[which].push_back(run.exit);
                cpu[which].push_back(run.cpu);
            }
        }
    }
    std::printf("%s\n", platform.c_str());
    std::printf("  %-28s %9s %17s %9s %12s\n", "", "median", "p25-p75", "min", "cpu median");
    for (std::size_t k = 0; k < kCount; ++k) {
        const Spread s = spreadOf(wall[k]);
        std::printf("  %-28s %6.1f ms %6.1f-%6.1f ms %6.1f ms %9.1f ms\n", kContenders[k].name,
                    s.median, s.low, s.high, s.min, medianOf(cpu[k]));
    }
    const auto ratioOf = [&](std::size_t of, std::size_t to, const char* label, bool goal) {
        std::vector<double> perRound;
        for (std::size_t r = 0; r < wall[of].size(); ++r) {
            perRound.push_back(wall[of][r] / wall[to][r]);
        }
        const Spread s = spreadOf(perRound);
        std::printf("  %-28s %.3f; per round %.3f, p25-p75 %.3f-%.3f; cpu %.3f", label,
                    medianOf(wall[of]) / medianOf(wall[to]), s.median, s.low, s.high,
                    medianOf(cpu[of]) / medianOf(cpu[to]));
        std::printf(goal ? "  (goal <= %.2f)\n" : "\n", kGoal);
    };
    const auto ratio = [&](std::size_t to, const char* label, bool goal) {
        ratioOf(kProgram, to, label, goal);
    };
    ratio(kFloor, "quillmarsh / same widgets", true);
    // Without the supervising parent: what the window itself costs.
    ratioOf(kWindowAlone, kFloor, "its window / same widgets", false);
    // The same libraries on both sides: what the program's own start-up adds to the floor.
    ratio(kFloorProgramLibs, "quillmarsh / + its libraries", false);
    ratio(kBare, "quillmarsh / bare window", false);
    // Until the process has gone: the supervising parent's end comes after its window's.
    std::printf("  %-28s %.3f (quillmarsh %.1f ms, same widgets %.1f ms)\n",
                "to the exit, not the paint", medianOf(exits[kProgram]) / medianOf(exits[kFloor]),
                medianOf(exits[kProgram]), medianOf(exits[kFloor]));
    const auto cost = [&](std::size_t k) {
        char text[64];
        std::snprintf(text, sizeof text, "%+.1f ms (cpu %+.1f ms)",
                      medianOf(wall[k]) - medianOf(wall[kFloor]),
                      medianOf(cpu[k]) - medianOf(cpu[kFloor]));
        return std::string(text);
    };
    std::printf("  loading costs the floor: the program's libraries %s\n",
                cost(kFloorProgramLibs).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_startup [ROUNDS]\n");
        return 2;
    }

    const fs::path work =
        fs::temp_directory_path() / ("quillmarsh-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all);
    fs::copy_file(QUILLMARSH_BANNER, work / "quillmarsh.jpg", fs::copy_options::overwrite_existing);
    // A 1920x1080 screen without the fake frame, as on the Xvfb.
    std::ofstream(work / "offscreen.json")
        << R"({"windowFrameMargins": false, "screens": [{"width": 1920, "height": 1080}]})";

    int status = 0;
    try {
        std::printf(
            "start to first paint, %d rounds, each contender once a round, %d cores allowed\n",
            rounds, coresAllowed());
        const quillmarsh::test::Xvfb xvfb(1920, 1080);
        const std::string runtime = (work / "runtime").string();
        measure(
            "Xvfb " + xvfb.display(),
            {{"DISPLAY", xvfb.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_RUNTIME_DIR", runtime}},
            work, rounds);
        measure("offscreen",
                {{"QT_QPA_PLATFORM", "offscreen:configfile=" + (work / "offscreen.json").string()},
                 {"XDG_RUNTIME_DIR", runtime}},
                work, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
