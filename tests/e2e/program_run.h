#pragma once

// One run of the real program as a user starts it: in a working directory with
// its banner, on an X server of its own, with the stand-in geckodriver first
// on PATH driving headless Chromium or Firefox against the fixture site. Its standard
// streams can be set up the ways a user's shell can leave them.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "testing/temp_dir.h"
#include "testing/x_session.h"

namespace quillmarsh::e2e {

// Where one of the program's standard streams goes.
enum class Console {
    file,    // a file the test reads
    full,    // /dev/full: every write fails with ENOSPC
    pipe,    // a pipe the test reads and then closes, as `| head -n 5` does
    closed,  // not open at all, as `>&-` leaves it
};

struct RunOptions {
    Console output = Console::file;
    Console error = Console::file;
    std::size_t pipeLines = 5;       // read from a pipe before its read end is closed
    bool driverLeavesGroup = false;  // the stand-in's chromedriver starts a session of its own
    bool resultsFifo = false;        // tweetsSaved.txt is a FIFO that nothing reads
    // The browser behind the stand-in geckodriver, behind the real one, or Firefox alone with
    // no geckodriver on PATH; leaving its group is the Chromium stand-in's only.
    fixture::BrowserKind browser = fixture::BrowserKind::Chromium;
};

class ProgramRun {
public:
    // Makes the test process a child subreaper, so that whatever the program
    // orphans comes to it and is counted, not lost under init.
    ProgramRun(const fixture::FixtureServer& site, const RunOptions& options = {});
    // Ends by pid whatever of the run is left, and reaps it.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t pid() const { return program_; }  // the process the user's shell started
    // The window's process: the program's child, while it runs.
    std::optional<pid_t> windowProcess() const;

    std::string output() const;  // standard output so far, when it goes to a file or pipe
    std::string errors() const;  // the error output, when it goes to a file
    std::size_t count(const std::string& line) const;  // whole lines of output equal to line
    const std::filesystem::path& resultsFile() const { return results_; }
    // The TMPDIR of the program and all it starts, so that what they leave there is seen.
    const std::filesystem::path& tmpDir() const { return tmp_; }
    // One line per New Session the stand-in received: the capabilities the program asked for.
    const std::filesystem::path& sessionsLog() const { return sessions_; }
    // Types each link into its field, from the first on (an empty one is left alone), then
    // presses the button. Empty when done, else what went wrong.
    std::string typeAndPress(const std::vector<std::string>& links);
    std::optional<unsigned long> waitForWindow(const std::string& title,
                                               std::chrono::seconds bound);
    bool dismiss(unsigned long box);  // with the keyboard, as a user does
    bool requestClose();              // as a window manager's close button does
    // Titles of every top-level window mapped so far.
    std::set<std::string> titlesSeen();

    // The wait status once the program has ended; killed and -1 when the bound passes.
    int awaitExit(std::chrono::seconds bound);
    bool exited() const { return exited_; }
    // Processes of the run still alive: those that carry the run's mark in
    // their environment, and whatever came to the test as an orphan.
    std::vector<std::string> leftBehind();

private:
    void readPipe(int fd, std::size_t lines);
    void watch();

    const test::TempDir scratch_;
    const std::filesystem::path work_;
    const std::filesystem::path out_;
    const std::filesystem::path err_;
    const std::filesystem::path results_;
    const std::filesystem::path tmp_;
    const std::filesystem::path sessions_;
    const RunOptions options_;
    const test::Xvfb x_;
    test::XWatch xwatch_;
    std::set<std::string> titles_;
    std::set<pid_t> helpers_;  // the test's own children from before the run
    const std::string marker_;
    pid_t program_ = -1;
    bool exited_ = false;
    unsigned long root_ = 0;

    mutable std::mutex pipeMutex_;
    std::string piped_;
    std::thread pipeReader_;
};

// The record that the fixture site gives http://tweets.test/jack/status/20.
std::string jackRecord();
inline const std::string kJackLink = "http://tweets.test/jack/status/20";

}  // namespace quillmarsh::e2e
