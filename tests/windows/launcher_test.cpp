// The launcher on Windows against the fake driver: CreateProcessW into a Job
// object, readiness, the retry when the port is taken, and the ends of the
// driver and of what it started.
#include "webdriver/process/launcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/windows_error.h"
#include "testing/chromedriver.h"
#include "testing/expect_throw.h"
#include "testing/temp_dir.h"
#include "tests/windows/win_testing.h"
#include "webdriver/error.h"
#include "webdriver/http/transport.h"

namespace quillmarsh::test {
namespace {

using namespace std::chrono_literals;
using webdriver::Bounds;
using webdriver::DriverKind;
using webdriver::RemoteEnd;

// Launch messages quote this path as it was given, so the failure test puts the same text in place
// of PATH.
const std::string kFake = FAKE_DRIVER;

// The pids that the fake drivers of one test wrote down, by role.
std::multimap<std::string, DWORD> readPids(const std::filesystem::path& file) {
    // One role can occur several times: a launch that is retried leaves one "driver" entry for
    // each start.
    std::multimap<std::string, DWORD> pids;
    // A file that was never written gives an empty map, so the checks on the number of pids fail
    // instead of an exception.
    std::ifstream in(file);
    std::string role;
    DWORD pid = 0;
    while (in >> role >> pid) pids.emplace(role, pid);
    return pids;
}

// Drops the roles, for checks that want the drivers and grandchildren gone alike.
std::vector<DWORD> allPids(const std::filesystem::path& file) {
    std::vector<DWORD> pids;
    for (const auto& [role, pid] : readPids(file)) pids.push_back(pid);
    return pids;
}

// Only the time allowed for getting ready differs between tests; readyAnswer() uses the same
// bounds for its transport.
Bounds quick(std::chrono::milliseconds ready) {
    Bounds bounds;
    bounds.connect = 2s;
    bounds.total = 10s;
    bounds.ready = ready;
    return bounds;
}

// The files that hold the output of this process's drivers.
std::vector<std::filesystem::path> driverOutputFiles() {
    // The pid keeps out the files of other test programs that run at the same time, and the dash
    // after it keeps process 12 from claiming the files of process 123.
    const std::string prefix = "quillmarsh-driver-" + std::to_string(GetCurrentProcessId()) + "-";
    std::vector<std::filesystem::path> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (narrow(entry.path().filename().wstring()).starts_with(prefix)) {
            files.push_back(entry.path());
        }
    }
    return files;
}

std::string readyAnswer(const RemoteEnd& remote) {
    webdriver::HttpTransport transport(quick(10s));
    return transport.send(webdriver::Method::Get, remote.url() + "/status", "").body;
}

struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // the pids file and the count file follow
    std::chrono::milliseconds ready;
    std::string error;  // the whole text; PATH stands for the driver's path
    int runs;           // how often the driver was started
};

// The test fills in PATH and OS_TEXT. OS_TEXT is the system's wording for WSAEADDRINUSE, 10048,
// which depends on the language of Windows.
const FailureCase kFailures[] = {
    {"never ready",
     {"--fake-mode=never-ready"},
     2s,
     "the WebDriver server PATH was not ready within 2 s; its last output: (none)",
     1},
    {"exits early",
     {"--fake-mode=exit-early"},
     30s,
     "the WebDriver server PATH exited before it was ready (exit status 3); its last output: "
     "fake_driver: no browser binary found",
     1},
    // Given up after eight tries, each with a port of its own.
    {"port always taken",
     {"--fake-taken=100"},
     60s,
     "the WebDriver server PATH exited before it was ready (exit status 1); its last output: "
     "fake_driver.exe: error: OS_TEXT (os error 10048)",
     8},
};

// Replaces the first occurrence only and returns a text without one unchanged, so the test can
// apply both placeholders to every case.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

TEST(LauncherOnWindows, FailuresSayWhatHappenedAndLeaveNothingRunning) {
    for (const FailureCase& c : kFailures) {
        TempDir dir;
        const auto pidsFile = dir.path() / "pids.txt";
        const auto countFile = dir.path() / "count.txt";
        std::vector<std::string> args = c.args;
        // Both files lie in a folder made anew for each case, so no case finds the pids or the
        // count of the one before.
        args.push_back("--fake-pids=" + narrow(pidsFile.wstring()));
        args.push_back("--fake-count=" + narrow(countFile.wstring()));
        try {
            RemoteEnd::launch(DriverKind::Gecko, kFake, args, quick(c.ready));
            ADD_FAILURE() << c.name << ": launched";
        } catch (const webdriver::Error& failure) {
            EXPECT_EQ(failure.kind(), webdriver::Error::Kind::Launch) << c.name;
            const std::string expected = replaced(replaced(c.error, "PATH", kFake), "OS_TEXT",
                                                  support::windowsErrorText(WSAEADDRINUSE));
            EXPECT_EQ(failure.what(), expected) << c.name;
        }
        const auto pids = allPids(pidsFile);
        // Each start leaves one pid, so this checks the number of tries: 1, 1 and 8 for the three
        // cases.
        EXPECT_EQ(pids.size(), static_cast<std::size_t>(c.runs)) << c.name;
        EXPECT_TRUE(waitUntilEnded(pids, 10s)) << c.name << ": a driver still runs";
    }
}

TEST(LauncherOnWindows, AMissingDriverIsNamed) {
    EXPECT_THROW_MSG(RemoteEnd::launch(DriverKind::Gecko, "no_such_driver.exe", {}, quick(2s)),
                     webdriver::Error,
                     "cannot start the WebDriver server: no_such_driver.exe was not found beside "
                     "the program or on PATH");
}

// Two starts find their port taken and the third one serves, hence three "driver" entries.
TEST(LauncherOnWindows, APortTakenMeanwhileIsTriedAgainWithAnother) {
    TempDir dir;
    const auto pidsFile = dir.path() / "pids.txt";
    auto remote =
        RemoteEnd::launch(DriverKind::Gecko, kFake,
                          {"--fake-taken=2", "--fake-pids=" + narrow(pidsFile.wstring()),
                           "--fake-count=" + narrow((dir.path() / "count.txt").wstring())},
                          quick(60s));
    EXPECT_EQ(readPids(pidsFile).count("driver"), 3u);
    EXPECT_EQ(readyAnswer(*remote), R"({"value":{"ready":true,"message":"fake driver ready"}})");
    remote->stop();
    // The list also holds the two drivers that gave up, so they must be gone as well.
    EXPECT_TRUE(waitUntilEnded(allPids(pidsFile), 10s));
}

TEST(LauncherOnWindows, ChromedriverStyleReportsItsOwnPort) {
    TempDir dir;
    const auto pidsFile = dir.path() / "pids.txt";
    auto remote = RemoteEnd::launch(kChromedriver, kFake,
                                    {"--fake-pids=" + narrow(pidsFile.wstring())}, quick(30s));
    EXPECT_GT(remote->port(), 0);
    EXPECT_EQ(remote->url(), "http://127.0.0.1:" + std::to_string(remote->port()));
    EXPECT_NE(readyAnswer(*remote).find("\"ready\":true"), std::string::npos);
    remote->stop();
    EXPECT_TRUE(waitUntilEnded(allPids(pidsFile), 10s));
}

TEST(LauncherOnWindows, StopEndsTheDriverAndItsGrandchild) {
    TempDir dir;
    const auto pidsFile = dir.path() / "pids.txt";
    auto remote = RemoteEnd::launch(
        DriverKind::Gecko, kFake,
        {"--fake-mode=grandchild", "--fake-pids=" + narrow(pidsFile.wstring())}, quick(30s));
    const auto pids = readPids(pidsFile);
    ASSERT_EQ(pids.count("driver"), 1u);
    ASSERT_EQ(pids.count("grandchild"), 1u);
    const DWORD driver = pids.find("driver")->second;
    const DWORD grandchild = pids.find("grandchild")->second;
    EXPECT_EQ(static_cast<DWORD>(remote->processId()), driver);
    EXPECT_TRUE(processRunning(driver));
    EXPECT_TRUE(processRunning(grandchild));
    // Its output comes through a pipe: no file in the temporary folder, that could grow.
    EXPECT_EQ(driverOutputFiles(), std::vector<std::filesystem::path>{});
    remote->stop();
    EXPECT_FALSE(processRunning(driver));  // stop() waits for the driver itself
    EXPECT_TRUE(waitUntilEnded({grandchild}, 10s));
    EXPECT_EQ(driverOutputFiles(), std::vector<std::filesystem::path>{})
        << "the driver's output file outlived it";
    remote->stop();  // a second stop is a no-op
}

// Nothing in the dying program ends them: closing its last handle on the Job
// object does, as Windows closes the handles of a killed process.
TEST(LauncherOnWindows, TheDeathOfTheProgramEndsTheDriverAndItsGrandchild) {
    TempDir dir;
    const auto pidsFile = dir.path() / "pids.txt";
    // The launcher runs in a process of its own here, because the test has to kill the program
    // that owns the driver.
    Child parent({LAUNCH_PARENT, kFake, narrow(pidsFile.wstring())});
    std::string line;
    // The parent prints this line only after launch() has returned, so the pids file can be read
    // from here on.
    ASSERT_TRUE(parent.readLine(line));
    ASSERT_EQ(line, "ready");
    const auto pids = readPids(pidsFile);
    ASSERT_EQ(pids.size(), 2u);
    for (const auto& [role, pid] : pids) EXPECT_TRUE(processRunning(pid)) << role;

    // TerminateProcess runs no destructors, so neither stop() nor any other cleanup in the parent
    // can end the driver. The parent itself returns 0 or 2, so exit code 9 below shows that it was
    // killed and did not leave by itself.
    ASSERT_TRUE(TerminateProcess(parent.process(), 9));
    EXPECT_EQ(parent.wait(10s), 9u);
    EXPECT_TRUE(waitUntilEnded(allPids(pidsFile), 10s)) << "the Job object left them running";
}

}  // namespace
}  // namespace quillmarsh::test
