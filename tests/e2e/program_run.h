#pragma once

// One run of the real program as a user starts it: in a working directory with
// its banner, or through the menu entry's launcher in a HOME of the test's own, on an X
// server of its own, with the stand-in geckodriver first on PATH driving headless Chromium
// or Firefox against the fixture site. Its standard streams can be set up the ways a user's
// shell can leave them.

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
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/x_session.h"

namespace quillmarsh::e2e {

// The program's files, laid out as installed (bin/, libexec/quillmarsh/, share/quillmarsh/):
// the build tree, or the tree that QUILLMARSH_E2E_PREFIX names, such as the usr/ of an
// unpacked package, so that the same runs try an installation.
struct ProgramTree {
    std::filesystem::path prefix;
    std::filesystem::path program() const { return prefix / "bin" / "quillmarsh"; }
    std::filesystem::path launcher() const { return prefix / "bin" / "quillmarsh-launcher"; }
    std::filesystem::path banner() const {
        return prefix / "share" / "quillmarsh" / "quillmarsh.jpg";
    }
};
ProgramTree programTree();

// Where one of the program's standard streams goes.
enum class Console {
    file,    // a file the test reads
    full,    // /dev/full: every write fails with ENOSPC
    pipe,    // a pipe the test reads and then closes, as `| head -n 5` does
    closed,  // not open at all, as `>&-` leaves it
    // A full pipe that nobody reads, as a terminal stopped by Ctrl-S before the start.
    stopped,
    // A pipe the test reads until the line stopAfter, then fills and reads no more.
    stopsReading,
};

// What tweetsSaved.txt is when the program starts.
enum class ResultsFile {
    missing,           // nothing: the first job makes it
    fifoUnread,        // a FIFO that nothing reads
    fifoRead,          // a FIFO that the test reads (resultsRead())
    fifoStopped,       // a FIFO whose reader has stopped: open, full, and nobody reads it
    fifoReaderLeaves,  // a FIFO whose reader leaves after the first record, the jack link's
                       // (resultsRead())
    devNull,           // a link to /dev/null
    lockedByOther,     // a file holding one jack record, its lock held by another process
};

struct RunOptions {
    Console output = Console::file;
    Console error = Console::file;
    std::size_t pipeLines = 5;       // read from a pipe before its read end is closed
    bool driverLeavesGroup = false;  // the stand-in's chromedriver starts a session of its own
    ResultsFile results = ResultsFile::missing;
    // geckodriver is a fake that answers New Session and then nothing, as a browser that
    // has stopped answering (tests/webdriver/fake_remote_end.py --mode=stall).
    bool driverStalls = false;
    std::string stopAfter = {};  // for Console::stopsReading
    bool noDisplay = false;      // no DISPLAY in the program's environment
    // DISPLAY names a server on 127.0.0.1 that takes each connection and never answers.
    bool silentDisplay = false;
    // The browser behind the stand-in geckodriver, behind the real one, or Firefox alone with
    // no geckodriver on PATH; leaving its group is the Chromium stand-in's only.
    fixture::BrowserKind browser = fixture::BrowserKind::Chromium;
    // Set: the run starts bin/quillmarsh-launcher with this HOME, from a folder elsewhere, and
    // the program works in HOME/Quillmarsh, as the menu entry has it.
    std::optional<std::filesystem::path> launcherHome = std::nullopt;
    // With launcherHome and Chromium: the stand-in geckodriver is not on PATH but where
    // scripts/geckodriver.sh keeps its builds, HOME/.cache/quillmarsh/geckodriver/<version>/.
    bool driverInCache = false;
    // A D-Bus session bus of the run's own, with Qt's accessibility bridge on: the AT-SPI
    // tree a screen reader reads (accessibleTree()).
    bool accessibility = false;
    // openbox manages the run's windows, framing and focusing them as a desktop does.
    bool windowManager = false;
    // More "NAME=value" entries for the program's environment.
    std::vector<std::string> environment = {};
    // The hosts the Chromium stand-in sends to the fixture site; any other is looked up as
    // usual, which fails without a network.
    std::string standinHosts = "archive.today,tweets.test";
};

// One node of the accessibility tree: its depth below the application, role and name.
struct AccessibleNode {
    int depth = 0;
    std::string role;
    std::string name;
    std::vector<std::string> actions;
    std::string description;
    std::string text;  // a text node's contents
};

// A server on 127.0.0.1 at an X display's port that takes connections and never answers;
// it holds them until it goes.
class SilentDisplay {
public:
    SilentDisplay();
    ~SilentDisplay();
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    std::string display() const { return "127.0.0.1:" + std::to_string(number_); }

private:
    int listening_ = -1;
    int number_ = 0;
    std::vector<int> held_;
    std::thread acceptor_;
};

class ProgramRun {
public:
    // Makes the test process a child subreaper, so that whatever the program
    // orphans comes to it and is counted, not lost under init. Runs that live at once are
    // made one after another, on one thread: each then leaves the others' processes alone.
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
    // What has come through the FIFO so far, for ResultsFile::fifoRead.
    std::string resultsRead() const;
    // The TMPDIR of the program and all it starts, so that what they leave there is seen.
    const std::filesystem::path& tmpDir() const { return tmp_; }
    // One line per New Session the stand-in received: the capabilities the program asked for.
    const std::filesystem::path& sessionsLog() const { return sessions_; }
    // Types each link into its field, from the first on (an empty one is left alone), then
    // presses the button. Empty when done, else what went wrong.
    // `pressKey` is what presses the button once Tab has given it the focus (xdotool's name).
    std::string typeAndPress(const std::vector<std::string>& links,
                             const std::string& pressKey = "space");
    // Puts `text` on the clipboard, pastes it into the first field with Ctrl+V, then presses
    // the button from the field the paste ended in (`lastField`, from 1). Empty when done, else
    // what went wrong.
    std::string pasteAndPress(const std::string& text, std::size_t lastField);
    // The program's accessibility tree, top-down, as a screen reader reads it over AT-SPI
    // (RunOptions::accessibility); empty when the program is not on the bus within the bound.
    std::vector<AccessibleNode> accessibleTree(
        std::chrono::seconds bound = std::chrono::seconds(60));
    // The X display of the run, for tools the test runs itself.
    std::string display() const { return x_.display(); }
    // Where a window lies on the screen, in its pixels, and what the screen shows.
    QRect geometry(unsigned long window) { return xwatch_.geometry(window); }
    QImage screenshot() { return xwatch_.screenshot(); }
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
    // The main window and the centres of its six fields, painted; empty when found, else
    // what went wrong.
    std::string findFields(std::vector<int>& fields, int& centreX);
    bool xdotool(std::vector<std::string> args);
    void readPipe(int fd, std::size_t lines);
    void prepareResults();
    void readFifo();
    void readFirstRecordThenLeave();
    void readPipeUntil(int fd, int writeEnd, const std::string& last);
    void watch();

    const test::TempDir scratch_;
    const std::filesystem::path work_;
    const std::filesystem::path out_;
    const std::filesystem::path err_;
    const std::filesystem::path results_;
    const std::filesystem::path tmp_;
    const std::filesystem::path sessions_;
    const RunOptions options_;
    // The test's children from before this run's own helpers: another run's, say.
    const std::set<pid_t> earlier_;
    const test::Xvfb x_;
    std::unique_ptr<test::Subprocess> bus_;  // RunOptions::accessibility
    std::unique_ptr<test::Subprocess> windowManager_;
    std::string busAddress_;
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
    std::vector<int> stoppedPipes_;  // read ends the test holds open and does not read
    std::atomic<bool> ending_{false};

    std::unique_ptr<test::Subprocess> lockHolder_;  // for ResultsFile::lockedByOther
    std::unique_ptr<SilentDisplay> silentDisplay_;  // for RunOptions::silentDisplay
    int fifo_ = -1;                                 // read and write end, for fifoRead
    std::atomic<bool> stopFifo_{false};
    std::string fifoRead_;  // under pipeMutex_
    std::thread fifoReader_;
};

// The record that the fixture site gives http://tweets.test/jack/status/20.
std::string jackRecord();
inline const std::string kJackLink = "http://tweets.test/jack/status/20";

}  // namespace quillmarsh::e2e
