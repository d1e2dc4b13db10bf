// A remote end's start and end: how long chromedriver takes from its launch until
// /status answers, and shutdownAll with one and with six open Chromium sessions,
// from the call to its return, that is until every session is deleted and every
// driver's process group has ended. Usage: bench_remote_end [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "webdriver/process/launcher.h"
#include "webdriver/process/registry.h"
#include "webdriver/session.h"

namespace {

using namespace quillmarsh::webdriver;
using Clock = std::chrono::steady_clock;

const char* const kPage = "data:text/html,<html><body><p>open</p></body></html>";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds shutdownAll took with `sessions` sessions open, each on its own driver.
double shutdownMilliseconds(std::size_t sessions) {
    std::vector<std::shared_ptr<Session>> open(sessions);
    std::vector<std::thread> starters;
    std::exception_ptr failure;
    std::mutex failureMutex;
    for (std::size_t i = 0; i < sessions; ++i) {
        starters.emplace_back([&, i] {
            try {
                Browser browser = quillmarsh::fixture::headlessChromium();
                browser.bounds.ready = std::chrono::seconds(60);
                open[i] = Session::start(browser);
                open[i]->navigateTo(kPage);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                failure = std::current_exception();
            }
        });
    }
    for (auto& starter : starters) starter.join();
    if (failure) std::rethrow_exception(failure);
    open.clear();  // as a job leaves its session: only the registry knows it still
    const auto start = Clock::now();
    shutdownAll();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from the launch of chromedriver until it is ready.
double launchMilliseconds() {
    const Browser browser = quillmarsh::fixture::headlessChromium();
    const auto start = Clock::now();
    auto remote = RemoteEnd::launch(browser.driver, browser.driverExecutable, {}, browser.bounds);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    remote->stop();
    return took;
}

void report(const char* what, const std::vector<double>& times) {
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    std::printf("  %-12s median %7.1f ms, min %7.1f ms, max %7.1f ms\n", what, median(times), *low,
                *high);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    try {
        std::vector<double> launches(static_cast<std::size_t>(rounds) * 2);
        for (double& launch : launches) launch = launchMilliseconds();
        std::printf("chromedriver from its launch until /status answers, %zu rounds:\n",
                    launches.size());
        report("launch", launches);

        std::vector<double> one;
        std::vector<double> six;
        for (int round = 0; round < rounds; ++round) {
            // Alternate which goes first, so neither always meets a warmer machine.
            if (round % 2 == 0) {
                one.push_back(shutdownMilliseconds(1));
                six.push_back(shutdownMilliseconds(6));
            } else {
                six.push_back(shutdownMilliseconds(6));
                one.push_back(shutdownMilliseconds(1));
            }
        }
        std::printf("shutdownAll, %d rounds, from the call to its return:\n", rounds);
        report("one session", one);
        report("six sessions", six);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_remote_end: %s\n", error.what());
        shutdownAll();
        return 1;
    }
}
