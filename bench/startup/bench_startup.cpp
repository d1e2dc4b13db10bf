// Whole-process time from start to the main window's first paint, for the program's start-up
// and for a bare Qt window, run alternately on an Xvfb of our own. Prints the ratio.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/x_session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds from fork to the child's exit, which it takes at its first paint.
double timeOnce(const fs::path& binary, const fs::path& workDir) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(binary.string() + " did not reach its first paint");
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Summary {
    double median;
    double mean;
    double min;
};

Summary summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    const double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(n);
    return {median, mean, times.front()};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 40;
    const int warmups = 3;

    const fs::path work =
        fs::temp_directory_path() / ("quillmarsh-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all);
    fs::copy_file(QUILLMARSH_BANNER, work / "quillmarsh.jpg", fs::copy_options::overwrite_existing);

    const quillmarsh::app::testing::Xvfb xvfb(1920, 1080);
    const std::string& display = xvfb.display();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);

    const fs::path programs[] = {QUILLMARSH_STARTUP_PROBE, QUILLMARSH_BARE_WINDOW,
                                 QUILLMARSH_BARE_WINDOW_SAME_LIBS};
    const char* names[] = {"quillmarsh start-up", "bare Qt window", "bare, same libraries"};
    constexpr std::size_t kPrograms = std::size(programs);
    std::vector<double> times[kPrograms];
    int status = 0;
    try {
        for (int i = 0; i < warmups + runs; ++i) {
            // Rotate who goes first, so that drift and caches favour none.
            for (std::size_t k = 0; k < kPrograms; ++k) {
                const std::size_t which = (static_cast<std::size_t>(i) + k) % kPrograms;
                const double ms = timeOnce(programs[which], work);
                if (i >= warmups) {
                    times[which].push_back(ms);
                }
            }
        }
        Summary summaries[kPrograms];
        std::printf("start to first paint, %d runs each, interleaved, on Xvfb %s\n", runs,
                    display.c_str());
        for (std::size_t k = 0; k < kPrograms; ++k) {
            summaries[k] = summarise(times[k]);
            std::printf("  %-22s median %7.2f ms  mean %7.2f ms  min %7.2f ms\n", names[k],
                        summaries[k].median, summaries[k].mean, summaries[k].min);
        }
        std::printf("  ratio to the bare Qt window        median %.3f  mean %.3f  (goal <= 1.10)\n",
                    summaries[0].median / summaries[1].median,
                    summaries[0].mean / summaries[1].mean);
        std::printf("  ratio to the bare, same libraries  median %.3f  mean %.3f\n",
                    summaries[0].median / summaries[2].median,
                    summaries[0].mean / summaries[2].mean);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
