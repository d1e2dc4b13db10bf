// Another user of the computer races for every loopback port the client's drivers and
// browsers open, and tries to take the session and read a file of root's through it. In
// both Firefox modes none of it may work: every session is ours, or its loss is told as such,
// and nothing is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/port_racer.h"
#include "testing/temp_dir.h"

namespace quillmarsh::webdriver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 2;
constexpr int kAtOnce = 6;  // as many as the program's jobs

// The jobs' profiles and driver folders in a TMPDIR of the test's own, while it lives.
class OwnTmpdir {
public:
    OwnTmpdir() : saved_(std::getenv("TMPDIR") != nullptr) {
        if (saved_) before_ = std::getenv("TMPDIR");
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~OwnTmpdir() {
        if (saved_) {
            setenv("TMPDIR", before_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    OwnTmpdir(const OwnTmpdir&) = delete;
    OwnTmpdir& operator=(const OwnTmpdir&) = delete;
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    test::TempDir dir_;
    bool saved_;
    std::string before_;
};

class RacerTest : public ::testing::TestWithParam<fixture::FirefoxMode> {};

TEST_P(RacerTest, AnotherUserTakesNoBrowserAndReadsNothing) {
    if (const std::string why = fixture::portRacerUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (const std::string problem = fixture::enterOwnLoopback(); !problem.empty()) {
        GTEST_SKIP() << "no network of the test's own, without which the racer would race for "
                        "other programs' ports: "
                     << problem;
    }
    fixture::FixtureServer server(fixture::sourcePath("tests/webdriver/pages"));
    fixture::PortRacer racer;  // its folder where other users can reach it
    const OwnTmpdir tmp;

    int ours = 0;
    int lostAndTold = 0;
    std::vector<std::string> otherFailures;
    std::mutex counted;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> jobs;
        for (int i = 0; i < kAtOnce; ++i) {
            jobs.emplace_back([&] {
                Browser browser = fixture::firefoxFor(server, GetParam());
                browser.bounds.ready = 120s;
                try {
                    const auto session = Session::start(browser);
                    session->navigateTo(server.url("127.0.0.1", "/next.html"));
                    const std::string url = session->currentUrl();
                    session->deleteSession();
                    const std::lock_guard lock(counted);
                    if (url.find("/next.html") != std::string::npos) {
                        ++ours;
                    } else {
                        otherFailures.push_back("the session was at " + url);
                    }
                } catch (const Error& error) {
                    const std::lock_guard lock(counted);
                    if (error.details().launch == LaunchFailure::Taken) {
                        ++lostAndTold;
                    } else {
                        otherFailures.emplace_back(error.what());
                    }
                }
            });
        }
        for (auto& job : jobs) job.join();
    }

    const fixture::PortRacer::Result raced = racer.finish();
    std::cout << "racer: " << raced.ports << " ports, " << raced.connected << " connections, "
              << raced.taken << " sessions, " << raced.read << " pages read; ours " << ours
              << ", lost and told " << lostAndTold << "\n";
    // It raced for every port, and no port was opened that the mode does not use: Firefox
    // alone its WebDriver BiDi port; geckodriver its own and its Firefox's Marionette port, and
    // no Remote Agent, as the session asks for no webSocketUrl.
    const int perBrowser = GetParam() == fixture::FirefoxMode::Geckodriver ? 2 : 1;
    EXPECT_EQ(raced.ports, perBrowser * kRounds * kAtOnce) << raced.output;
    EXPECT_GT(raced.connected, raced.ports) << raced.output;
    EXPECT_EQ(raced.taken, 0) << raced.output;
    EXPECT_EQ(raced.read, 0) << raced.output;
    EXPECT_FALSE(raced.readSecret) << raced.output;
    EXPECT_EQ(otherFailures, std::vector<std::string>{});
    EXPECT_EQ(ours + lostAndTold, kRounds * kAtOnce);
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
    EXPECT_EQ(tmp.left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, RacerTest,
                         ::testing::Values(fixture::FirefoxMode::Geckodriver,
                                           fixture::FirefoxMode::Alone),
                         [](const ::testing::TestParamInfo<fixture::FirefoxMode>& mode) {
                             return mode.param == fixture::FirefoxMode::Geckodriver
                                        ? std::string("Firefox")
                                        : std::string("FirefoxAlone");
                         });

}  // namespace
}  // namespace quillmarsh::webdriver
