// Every way the real program can end, through the real binary: consoles that
// fail or stop taking output, no display, signals during a batch and just after the close,
// the window's process killed or crashing, a driver that leaves its process group, a results
// file that is a FIFO, /dev/null or locked by another program, browsers that stop answering
// before a close. Each row checks that the box comes when it should, the records in the
// file, the exit status, and that no process of the run is left (the test is a child
// subreaper, so orphans are counted, not missed). The rows about browsers run with Chromium
// and with Firefox, the users' browser; a few with Firefox alone too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "fixture/port_racer.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "tests/e2e/program_run.h"

namespace quillmarsh::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

enum class End {
    closeAfterBox,           // the box is dismissed, then the window closed
    signalDuringBatch,       // `signal` to the program while every job has its browser
    killWindowDuringBatch,   // `signal` to the window's process at that moment
    signalAfterClose,        // `signal` to the program 0.5 s after the close request
    closeDuringBatch,        // the close request while every job has its browser; then the box
    closeWhileStalled,       // one close request while every job waits for its stalled driver
    closeTwiceWhileStalled,  // two of them
    closeWhileLoading,       // one close request while every job waits for its tweet page
    closeTwiceWhileLoading,  // two of them
    secondBatch,             // after the first box and heartbeat, the same links again; then close
    closeWhileAppending,     // one close request once every job has begun its append
    threePresses,            // three presses one after the other, each box dismissed; then close
    closeDuringBox,          // the close request while the box shows; then the box dismissed
    closeTwiceDuringBox,     // two of them, and the box left as it is
    neverStarts,             // no window comes: the program ends by itself
    whileWarmingUp,          // no press; while the Firefox that the window starts as it opens runs:
                     // `signal` to the program, SIGKILL to the window's process, or a close (0)
};

enum class Box { comes, never, either };

// A termination request during a batch ends the browsers first: a job then in
// its embed retrieval finds its session gone and writes its record with the
// failure notice, one that was not yet there writes none. How many of each is
// the machine's pace; every record is still whole.
struct Records {
    std::size_t atLeast;
    std::size_t atMost;
    bool noticeAllowed;
};

const std::vector<std::string> kTwo(2, kJackLink);
const std::vector<std::string> kSix(6, kJackLink);
// Tweet pages that never answer: a job cannot reach its record before a signal that is to
// find it in flight, however late a loaded machine lets the test send it.
const std::vector<std::string> kTwoHeld(2, "http://tweets.test/held/status/1");

constexpr Records kNone{0, 0, false};
constexpr Records kTwoWhole{2, 2, false};
constexpr Records kUpToTwo{0, 2, true};

// A row names what differs from a plain run of two links that ends with a close after the box.
struct Ending {
    const char* name;
    RunOptions options = {};
    std::vector<std::string> links = kTwo;
    End end = End::closeAfterBox;
    int signal = 0;
    Box box = Box::comes;
    Records records = kTwoWhole;      // in the file afterwards, each the jack link's
    bool exitsZero = true;            // the program may exit with status 0
    int dies = 0;                     // the program may die of this signal (0: it may not)
    const char* toldOnce = nullptr;   // a line that the error output holds exactly once
    int failsWith = 0;                // the program may exit with this status (0: none but 0)
    const char* onlyError = nullptr;  // the error output is one line, which begins so
    bool inFirefoxToo = false;        // run with the users' browser too: the row is about browsers
    bool aloneToo = false;            // and with Firefox alone, no geckodriver on PATH
    bool windowOutlivesProgram = false;  // the window's process ends after the program's
    // When set, how many "Could not archive" lines the error output holds, each ending
    // with failureReason (when that is set too).
    std::optional<std::size_t> failedLinks = std::nullopt;
    const char* failureReason = nullptr;
    // Every link is accounted for: a record, or a line that names it as asked to stop.
    bool eachLinkTold = false;
    // Another user of the computer races for every loopback port the run opens (as root, in
    // a network of the test's own): it has no session and reads nothing.
    bool raced = false;
};

const char* const kStdoutFull =
    "quillmarsh: cannot write the trace to standard output (No space left on device); the work "
    "goes on without it";
const char* const kStdoutPipeClosed =
    "quillmarsh: cannot write the trace to standard output (Broken pipe); the work goes on "
    "without it";

const char* const kLockWaitTold =
    "quillmarsh: results file \"tweetsSaved.txt\" is locked by another program; waiting up "
    "to 30 s for it";
const char* const kLockWaitFailed =
    "results file \"tweetsSaved.txt\": cannot append the record: the file stayed locked by "
    "another program for 30 s";
const char* const kAskedToStop = "the program was asked to stop";

// From the close request to the exit, whatever the browsers do.
constexpr auto kCloseToExit = 60s;
// From a second close request to the exit, the browsers ended at once: far above what it
// takes, far below a wait for a driver that is busy with the job's command.
constexpr auto kSecondCloseToExit = 6s;

constexpr Records kTheOneBefore{1, 1, false};

const Ending kEndings[] = {
    // Kept while the box blocks the window and honoured once it has gone; a second one
    // ends the program without waiting for the box.
    {.name = "CloseDuringBox", .end = End::closeDuringBox},
    {.name = "CloseTwiceDuringBox", .end = End::closeTwiceDuringBox},
    {.name = "ConsoleFull",
     .options = {.output = Console::full},
     .links = kSix,
     .records = {6, 6, false},
     .toldOnce = kStdoutFull},
    // The failed link's line cannot be written either.
    {.name = "ErrorOutputFull",
     .options = {.error = Console::full},
     .links = {kJackLink, kJackLink, "http://tweets.test"}},
    {.name = "ConsolePipeClosed",
     .options = {.output = Console::pipe},
     .toldOnce = kStdoutPipeClosed},
    // Descriptor 1 must not become the X connection.
    {.name = "ConsoleClosed", .options = {.output = Console::closed}},
    // The batch may end, and its box show, while the browsers are being ended.
    // The batch stops as at a close: the box never comes, and each link in flight is named.
    {.name = "SigtermDuringBatch",
     .end = End::signalDuringBatch,
     .signal = SIGTERM,
     .box = Box::never,
     .records = kUpToTwo,
     .exitsZero = false,
     .dies = SIGTERM,
     .inFirefoxToo = true,
     .aloneToo = true,
     .eachLinkTold = true},
    {.name = "SighupDuringBatch",
     .end = End::signalDuringBatch,
     .signal = SIGHUP,
     .box = Box::never,
     .records = kUpToTwo,
     .exitsZero = false,
     .dies = SIGHUP,
     .inFirefoxToo = true,
     .eachLinkTold = true},
    {.name = "SigintDuringBatch",
     .end = End::signalDuringBatch,
     .signal = SIGINT,
     .box = Box::never,
     .records = kUpToTwo,
     .exitsZero = false,
     .dies = SIGINT,
     .inFirefoxToo = true,
     .eachLinkTold = true},
    {.name = "SigquitDuringBatch",
     .end = End::signalDuringBatch,
     .signal = SIGQUIT,
     .box = Box::never,
     .records = kUpToTwo,
     .exitsZero = false,
     .dies = SIGQUIT,
     .inFirefoxToo = true,
     .aloneToo = true,
     .eachLinkTold = true},
    // Whether the program has already gone when the signal comes is the machine's pace.
    {.name = "SigtermAfterClose",
     .end = End::signalAfterClose,
     .signal = SIGTERM,
     .dies = SIGTERM,
     .inFirefoxToo = true},
    {.name = "SighupAfterClose",
     .end = End::signalAfterClose,
     .signal = SIGHUP,
     .dies = SIGHUP,
     .inFirefoxToo = true},
    {.name = "WindowKilledDuringBatch",
     .links = kTwoHeld,
     .end = End::killWindowDuringBatch,
     .signal = SIGKILL,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .dies = SIGKILL,
     .inFirefoxToo = true,
     .aloneToo = true},
    // A FIFO whose reader leaves after the first record, once the next job has it open: that
    // job's write meets no reader (EPIPE, and a SIGPIPE the program ignores), and its link is
    // told; the box comes and the program ends as usual. The second tweet comes late, so that
    // its job opens the FIFO only once the first has let go of it.
    {.name = "ResultsFifoReaderLeaves",
     .options = {.results = ResultsFile::fifoReaderLeaves},
     .links = {kJackLink, "http://tweets.test/slow/6/jack/status/20"},
     .records = kTheOneBefore,
     .failedLinks = 1,
     .failureReason = "cannot append the record: Broken pipe"},
    // As the window opens it starts a Firefox of its own, headless, for the profile that the
    // jobs' Firefoxes start from: it goes with the program however that ends.
    {.name = "CloseWhileWarmingUp",
     .links = {},
     .end = End::whileWarmingUp,
     .box = Box::never,
     .records = kNone},
    {.name = "SigtermWhileWarmingUp",
     .links = {},
     .end = End::whileWarmingUp,
     .signal = SIGTERM,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .dies = SIGTERM},
    {.name = "WindowKilledWhileWarmingUp",
     .links = {},
     .end = End::whileWarmingUp,
     .signal = SIGKILL,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .dies = SIGKILL},
    // The supervisor killed: the window is told, names its links, ends its browsers and
    // removes the run's folder itself, after the program's first process has gone.
    {.name = "SupervisorKilledDuringBatch",
     .links = kTwoHeld,
     .end = End::signalDuringBatch,
     .signal = SIGKILL,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .dies = SIGKILL,
     .inFirefoxToo = true,
     .aloneToo = true,
     .windowOutlivesProgram = true,
     .failedLinks = 2,
     .failureReason = kAskedToStop},
    // A crash: the window's process dies of SIGABRT, as a failed assertion's abort() ends it.
    {.name = "WindowAbortsDuringBatch",
     .links = kTwoHeld,
     .end = End::killWindowDuringBatch,
     .signal = SIGABRT,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .dies = SIGABRT,
     .inFirefoxToo = true},
    // The request is kept until the batch has ended and its box has gone; a whole batch of
    // six, also with Firefox alone.
    {.name = "CloseDuringBatch",
     .links = kSix,
     .end = End::closeDuringBatch,
     .records = {6, 6, false},
     .inFirefoxToo = true,
     .aloneToo = true},
    {.name = "DriverLeavesItsGroup", .options = {.driverLeavesGroup = true}},
    // A console that takes nothing holds up neither the start, nor a job, nor the close.
    {.name = "ConsoleStopped",
     .options = {.output = Console::stopped, .error = Console::stopped},
     .links = kSix,
     .records = {6, 6, false}},
    // The first batch's trace is read, then the terminal stops; the second batch runs on.
    {.name = "ConsoleStopsAfterTheFirstBatch",
     .options = {.output = Console::stopsReading, .stopAfter = "Current Thread: Thread-10"},
     .links = kSix,
     .end = End::secondBatch,
     .records = {12, 12, false}},
    // Each press ends the browsers the press before left open: they do not pile up.
    {.name = "ThreePresses",
     .end = End::threePresses,
     .records = {6, 6, false},
     .inFirefoxToo = true,
     .aloneToo = true},
    {.name = "NoDisplay",
     .options = {.noDisplay = true},
     .end = End::neverStarts,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .failsWith = 1,
     .onlyError = "quillmarsh: cannot open the window: "},
    // A display that takes the connection and never answers: the start is bounded.
    {.name = "DisplayThatNeverAnswers",
     .options = {.silentDisplay = true},
     .end = End::neverStarts,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .failsWith = 1,
     .onlyError = "quillmarsh: cannot open the window: the display 127.0.0.1:"},
    // A lost race would be told as one (another program took the browser); with the guard
    // there is none to lose.
    {.name = "AnotherUserRacesForEveryPort",
     .links = kSix,
     .records = {6, 6, false},
     .inFirefoxToo = true,
     .aloneToo = true,
     .failedLinks = 0,
     .raced = true},
    // The job fails at once at the open, and the batch with it.
    {.name = "ResultsFileIsAFifo",
     .options = {.results = ResultsFile::fifoUnread},
     .links = {kJackLink},
     .records = kNone},
    // Taken as ">>" takes them: the records go through, no link fails.
    {.name = "ResultsFileIsAFifoThatIsRead",
     .options = {.results = ResultsFile::fifoRead},
     .failedLinks = 0},
    // One job's append waits for ever on the full FIFO; the other, queued behind it, gives
    // up after the bound and says why; the close then goes without the first.
    {.name = "ResultsFileIsAFifoWhoseReaderStopped",
     .options = {.results = ResultsFile::fifoStopped},
     .end = End::closeWhileAppending,
     .box = Box::never,
     .records = kNone,
     .failedLinks = 2},
    {.name = "ResultsFileIsDevNull",
     .options = {.results = ResultsFile::devNull},
     .failedLinks = 0},
    // Said once while the jobs wait; after the bound they fail, the file as it was, while the
    // other program still holds its lock.
    {.name = "ResultsFileLockedByAnotherProgram",
     .options = {.results = ResultsFile::lockedByOther},
     .records = kTheOneBefore,
     .toldOnce = kLockWaitTold,
     .failedLinks = 2,
     .failureReason = kLockWaitFailed},
    // The close request waits for the batch 30 s, then the browsers are ended and the
    // program goes without the box; at a second request it goes at once.
    {.name = "CloseWhileTheBrowsersDoNotAnswer",
     .options = {.driverStalls = true},
     .end = End::closeWhileStalled,
     .box = Box::never,
     .records = kNone,
     .failedLinks = 2,
     .failureReason = kAskedToStop},
    // Once the grace is over, or at a second request, the browsers are ended at once,
    // though each driver is still inside the job's Navigate To: none is asked to delete
    // its session first.
    {.name = "CloseWhileThePagesLoad",
     .links = kTwoHeld,
     .end = End::closeWhileLoading,
     .box = Box::never,
     .records = kNone,
     .inFirefoxToo = true,
     .aloneToo = true,
     .failedLinks = 2,
     .failureReason = kAskedToStop},
    {.name = "CloseTwiceWhileThePagesLoad",
     .links = kTwoHeld,
     .end = End::closeTwiceWhileLoading,
     .box = Box::never,
     .records = kNone,
     .inFirefoxToo = true,
     .aloneToo = true,
     .failedLinks = 2,
     .failureReason = kAskedToStop},
    {.name = "CloseTwiceWhileTheBrowsersDoNotAnswer",
     .options = {.driverStalls = true},
     .end = End::closeTwiceWhileStalled,
     .box = Box::never,
     .records = kNone,
     .failedLinks = 2,
     .failureReason = kAskedToStop},
};

const std::string kNotice =
    "Twitter's embed CSS has been altered and the program code needs to be updated to "
    "properly retrieve it";

// For each record of a results file whether it has the failure notice, or
// nothing when the file is not made of whole records of the jack link.
std::optional<std::vector<bool>> jackRecords(const std::string& bytes) {
    std::vector<bool> withNotice;
    const std::string plain = jackRecord();
    const std::string notice = "\n" + kNotice;
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes.compare(at, plain.size(), plain) != 0) return std::nullopt;
        at += plain.size();
        const bool noticed = bytes.compare(at, notice.size(), notice) == 0;
        if (noticed) at += notice.size();
        withNotice.push_back(noticed);
    }
    return withNotice;
}

// A row of the table in one of the browsers.
struct Case {
    Ending ending;
    fixture::BrowserKind browser;

    std::string name() const {
        switch (browser) {
            case fixture::BrowserKind::Firefox:
                return std::string(ending.name) + "InFirefox";
            case fixture::BrowserKind::FirefoxAlone:
                return std::string(ending.name) + "InFirefoxAlone";
            case fixture::BrowserKind::Chromium:
                break;
        }
        return ending.name;
    }
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name();
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Ending& e : kEndings) {
        all.push_back({e, fixture::BrowserKind::Chromium});
        if (e.inFirefoxToo) all.push_back({e, fixture::BrowserKind::Firefox});
        if (e.aloneToo) all.push_back({e, fixture::BrowserKind::FirefoxAlone});
    }
    return all;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// The error output's lines that name a link that could not be archived.
std::vector<std::string> failureLines(const std::string& errors) {
    std::vector<std::string> lines = test::splitLines(errors);
    std::erase_if(lines, [](const std::string& l) { return !l.starts_with("Could not archive "); });
    return lines;
}

// The stalled drivers (fake remote ends) of the run that are alive.
std::size_t stalledDrivers(ProgramRun& run) {
    std::size_t count = 0;
    const auto window = run.windowProcess();
    for (const test::ProcessEntry& p : test::livingProcesses()) {
        if (window && p.parent == *window &&
            test::commandLine(p.pid).find("fake_remote_end.py") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

class Endings : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        // The crash rows leave no core behind, whatever the machine's limit.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        site_ = new fixture::FixtureServer(fixture::sourcePath("tests/archive/site"));
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static fixture::FixtureServer* site_;
};

fixture::FixtureServer* Endings::site_ = nullptr;

// Asks the window to close until the program ends: where the trace cannot be
// read, nothing tells when the box has gone, and a window under a modal box
// does not take the request.
void closeUntilEnded(ProgramRun& run) {
    for (int attempt = 0; attempt < 60 && !run.exited(); ++attempt) {
        run.requestClose();
        siginfo_t ended{};
        if (eventually(
                [&] {
                    return waitid(P_PID, static_cast<id_t>(run.pid()), &ended,
                                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
                           ended.si_pid == run.pid();
                },
                1s)) {
            return;
        }
    }
}

TEST_P(Endings, BoxRecordsStatusAndNothingLeft) {
    const Ending& e = GetParam().ending;
    RunOptions options = e.options;
    options.browser = GetParam().browser;
    fixture::FixtureServer* site = site_;
    std::unique_ptr<fixture::FixtureServer> ownSite;
    std::unique_ptr<fixture::PortRacer> racer;
    if (e.raced) {
        if (const std::string why = fixture::portRacerUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        if (const std::string problem = fixture::enterOwnLoopback(); !problem.empty()) {
            GTEST_SKIP() << "no network of the test's own: " << problem;
        }
        // The suite's site is in the network left behind.
        ownSite =
            std::make_unique<fixture::FixtureServer>(fixture::sourcePath("tests/archive/site"));
        site = ownSite.get();
        racer = std::make_unique<fixture::PortRacer>();
    }
    ProgramRun run(*site, options);
    if (e.end != End::neverStarts && e.end != End::whileWarmingUp) {
        const std::string typed = run.typeAndPress(e.links);
        ASSERT_EQ(typed, "") << run.errors();
    }
    const bool traceReadable = e.options.output == Console::file;
    std::optional<int> exitStatus;  // when the row has waited for it already

    switch (e.end) {
        case End::closeAfterBox:
        case End::signalAfterClose: {
            const auto box = run.waitForWindow("Archive", 180s);
            ASSERT_TRUE(box.has_value()) << run.output() << run.errors();
            ASSERT_TRUE(run.dismiss(*box));
            if (!traceReadable) {
                closeUntilEnded(run);
                break;
            }
            // The heartbeat comes once the box has gone and the handler returned.
            ASSERT_TRUE(
                eventually([&] { return run.count("Current Thread: Thread-10") == 1; }, 30s))
                << run.output();
            ASSERT_TRUE(run.requestClose());
            if (e.end == End::signalAfterClose) {
                std::this_thread::sleep_for(500ms);
                kill(run.pid(), e.signal);
            }
            break;
        }
        case End::closeDuringBatch: {
            ASSERT_TRUE(
                eventually([&] { return run.count("i stop here") == e.links.size(); }, 120s))
                << run.output() << run.errors();
            ASSERT_TRUE(run.requestClose());
            const auto box = run.waitForWindow("Archive", 180s);
            ASSERT_TRUE(box.has_value()) << run.output() << run.errors();
            ASSERT_TRUE(run.dismiss(*box));
            break;
        }
        case End::closeWhileStalled:
        case End::closeTwiceWhileStalled: {
            // Every job has its stalled driver, and waits for it.
            ASSERT_TRUE(eventually([&] { return stalledDrivers(run) == e.links.size(); }, 120s))
                << run.output() << run.errors();
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_TRUE(run.requestClose());
            if (e.end == End::closeTwiceWhileStalled) {
                std::this_thread::sleep_for(500ms);
                ASSERT_TRUE(run.requestClose());
            }
            exitStatus = run.awaitExit(kCloseToExit + 60s);
            EXPECT_LT(std::chrono::steady_clock::now() - asked, kCloseToExit);
            break;
        }
        case End::closeWhileLoading:
        case End::closeTwiceWhileLoading: {
            // Every job has sent Navigate To for its tweet page, which never answers.
            ASSERT_TRUE(
                eventually([&] { return run.count("i stop here") == e.links.size(); }, 120s))
                << run.output() << run.errors();
            const bool twice = e.end == End::closeTwiceWhileLoading;
            ASSERT_TRUE(run.requestClose());
            auto asked = std::chrono::steady_clock::now();
            if (twice) {
                std::this_thread::sleep_for(500ms);
                asked = std::chrono::steady_clock::now();
                ASSERT_TRUE(run.requestClose());
            }
            exitStatus = run.awaitExit(kCloseToExit + 60s);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;
            std::cerr << "from the " << (twice ? "second " : "")
                      << "close to the exit: " << took.count() << " s\n";
            EXPECT_LT(took, twice ? kSecondCloseToExit : kCloseToExit);
            break;
        }
        case End::secondBatch: {
            const auto first = run.waitForWindow("Archive", 180s);
            ASSERT_TRUE(first.has_value()) << run.output() << run.errors();
            ASSERT_TRUE(run.dismiss(*first));
            ASSERT_TRUE(
                eventually([&] { return run.count("Current Thread: Thread-10") == 1; }, 30s))
                << run.output();
            // The fields keep their links.
            ASSERT_EQ(run.typeAndPress({}), "") << run.errors();
            const auto second = run.waitForWindow("Archive", 180s);
            ASSERT_TRUE(second.has_value()) << run.errors();
            ASSERT_TRUE(run.dismiss(*second));
            closeUntilEnded(run);
            break;
        }
        case End::closeWhileAppending: {
            ASSERT_TRUE(eventually([&] { return run.count("at the end") == e.links.size(); }, 120s))
                << run.output() << run.errors();
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_TRUE(run.requestClose());
            exitStatus = run.awaitExit(kCloseToExit + 60s);
            EXPECT_LT(std::chrono::steady_clock::now() - asked, kCloseToExit);
            break;
        }
        case End::threePresses: {
            std::vector<std::size_t> counted;
            for (int press = 1; press <= 3; ++press) {
                if (press > 1) {
                    ASSERT_EQ(run.typeAndPress({}), "") << run.errors();  // the same links
                }
                const auto box = run.waitForWindow("Archive", 180s);
                ASSERT_TRUE(box.has_value()) << run.output() << run.errors();
                // Before the box goes: the jobs have ended, their browsers stay open.
                counted.push_back(run.leftBehind().size());
                ASSERT_TRUE(run.dismiss(*box));
                const std::string heartbeat =
                    "Current Thread: Thread-" + std::to_string(10 * press);
                ASSERT_TRUE(eventually([&] { return run.count(heartbeat) == 1; }, 30s))
                    << run.output();
            }
            // One press's browsers at a time: a browser's helper processes may come and go,
            // but another press's worth is not there.
            EXPECT_LT(counted[2], counted[0] + counted[0] / 2) << ::testing::PrintToString(counted);
            EXPECT_LT(counted[1], counted[0] + counted[0] / 2) << ::testing::PrintToString(counted);
            std::cerr << "processes after each press: " << ::testing::PrintToString(counted)
                      << "\n";
            closeUntilEnded(run);
            break;
        }
        case End::closeDuringBox:
        case End::closeTwiceDuringBox: {
            const auto box = run.waitForWindow("Archive", 180s);
            ASSERT_TRUE(box.has_value()) << run.output() << run.errors();
            ASSERT_TRUE(run.requestClose());
            if (e.end == End::closeTwiceDuringBox) {
                ASSERT_TRUE(run.requestClose());
            } else {
                ASSERT_TRUE(run.dismiss(*box));
            }
            // No further request: the kept one ends the program.
            exitStatus = run.awaitExit(kCloseToExit);
            break;
        }
        case End::neverStarts:
            break;
        case End::whileWarmingUp: {
            ASSERT_TRUE(run.waitForWindow("Quillmarsh", 60s).has_value()) << run.errors();
            // Below the program, its profile the template's in the run's folder.
            ASSERT_TRUE(eventually(
                [&] {
                    const test::ProcessTable table = test::livingProcessTable();
                    for (const auto& [pid, entry] : table) {
                        if (test::childOnTheWay(table, run.pid(), pid) &&
                            test::commandLine(pid).find("quillmarsh-firefox-template-") !=
                                std::string::npos) {
                            return true;
                        }
                    }
                    return false;
                },
                60s))
                << run.errors();
            if (e.signal == 0) {
                ASSERT_TRUE(run.requestClose());
            } else if (e.signal == SIGKILL) {
                const auto window = run.windowProcess();
                ASSERT_TRUE(window.has_value());
                kill(*window, e.signal);
            } else {
                kill(run.pid(), e.signal);
            }
            break;
        }
        case End::signalDuringBatch:
        case End::killWindowDuringBatch: {
            // Every job has its browser, and none is near its end.
            ASSERT_TRUE(
                eventually([&] { return run.count("i stop here") == e.links.size(); }, 120s))
                << run.output() << run.errors();
            if (e.end == End::signalDuringBatch) {
                kill(run.pid(), e.signal);
            } else {
                const auto window = run.windowProcess();
                ASSERT_TRUE(window.has_value());
                kill(*window, e.signal);
            }
            break;
        }
    }

    const int status = exitStatus ? *exitStatus : run.awaitExit(60s);
    if (e.windowOutlivesProgram) {
        // What follows is the window's to write and to remove: it is done once it has gone.
        EXPECT_TRUE(eventually([&] { return run.leftBehind().empty(); }, 60s))
            << ::testing::PrintToString(run.leftBehind());
    }
    const bool zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool died = e.dies != 0 && WIFSIGNALED(status) && WTERMSIG(status) == e.dies;
    const bool failed = e.failsWith != 0 && WIFEXITED(status) && WEXITSTATUS(status) == e.failsWith;
    EXPECT_TRUE((e.exitsZero && zero) || died || failed) << "status " << status << "\n"
                                                         << run.errors();

    if (e.box == Box::never) {
        EXPECT_FALSE(run.titlesSeen().contains("Archive")) << "the box came";
    }

    if (e.options.results == ResultsFile::fifoStopped) {
        EXPECT_TRUE(fs::is_fifo(run.resultsFile()));
        // The append that held the turn is named as asked to stop, the one behind it as
        // waiting for it, not for another program.
        const std::vector<std::string> failures = failureLines(run.errors());
        const auto endsWith = [&](const std::string& reason) {
            return std::count_if(failures.begin(), failures.end(),
                                 [&](const std::string& line) { return line.ends_with(reason); });
        };
        EXPECT_EQ(endsWith(std::string(": ") + kAskedToStop), 1) << run.errors();
        EXPECT_EQ(endsWith(": another record of this program was still being appended after 30 s"),
                  1)
            << run.errors();
    } else if (e.options.results == ResultsFile::fifoUnread) {
        EXPECT_TRUE(fs::is_fifo(run.resultsFile()));
    } else if (e.options.results == ResultsFile::devNull) {
        EXPECT_TRUE(fs::is_symlink(run.resultsFile())) << "the link was replaced";
    } else {
        const bool read = e.options.results == ResultsFile::fifoRead ||
                          e.options.results == ResultsFile::fifoReaderLeaves;
        if (read) {
            EXPECT_TRUE(fs::is_fifo(run.resultsFile()));
        }
        const std::string saved = read ? run.resultsRead() : test::readFile(run.resultsFile());
        const auto records = jackRecords(saved);
        ASSERT_TRUE(records.has_value()) << "torn or strange records:\n" << saved;
        EXPECT_GE(records->size(), e.records.atLeast) << saved;
        EXPECT_LE(records->size(), e.records.atMost) << saved;
        if (!e.records.noticeAllowed) {
            EXPECT_EQ(std::count(records->begin(), records->end(), true), 0) << saved;
        }
    }

    if (e.onlyError != nullptr) {
        const std::vector<std::string> lines = test::splitLines(run.errors());
        EXPECT_EQ(lines.size(), 1u) << run.errors();
        EXPECT_TRUE(run.errors().starts_with(e.onlyError)) << run.errors();
    }

    if (e.toldOnce != nullptr) {
        EXPECT_EQ(occurrences(run.errors(), std::string(e.toldOnce) + "\n"), 1u) << run.errors();
    }
    if (e.failedLinks) {
        const std::vector<std::string> failures = failureLines(run.errors());
        EXPECT_EQ(failures.size(), *e.failedLinks) << run.errors();
        for (const std::string& line : failures) {
            if (e.failureReason != nullptr) {
                EXPECT_TRUE(line.ends_with(std::string(": ") + e.failureReason)) << line;
            }
        }
    }

    if (e.eachLinkTold) {
        const std::vector<std::string> failures = failureLines(run.errors());
        for (const std::string& line : failures) {
            EXPECT_TRUE(line.ends_with(std::string(": ") + kAskedToStop)) << line;
        }
        const std::string saved = test::readFile(run.resultsFile());
        const std::size_t records = jackRecords(saved).value_or(std::vector<bool>{}).size();
        // Every link the stop ends is named, also one whose job then wrote its record:
        // no link is named twice, and none is neither named nor recorded.
        EXPECT_LE(failures.size(), e.links.size()) << run.errors();
        EXPECT_GE(failures.size() + records, e.links.size()) << run.errors() << saved;
    }

    if (racer) {
        const fixture::PortRacer::Result raced = racer->finish();
        std::cerr << "racer: " << raced.ports << " ports, " << raced.connected << " connections, "
                  << raced.taken << " sessions, " << raced.read << " pages read\n";
        EXPECT_GE(raced.ports, static_cast<int>(e.links.size())) << raced.output;
        EXPECT_EQ(raced.taken, 0) << raced.output;
        EXPECT_EQ(raced.read, 0) << raced.output;
        EXPECT_FALSE(raced.readSecret) << raced.output;
    }

    // No profile, nor anything else the program or its browsers made in TMPDIR, is left.
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(run.tmpDir())) {
        folders.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(folders, std::vector<std::string>{});

    std::vector<std::string> left;
    EXPECT_TRUE(eventually(
        [&] {
            left = run.leftBehind();
            return left.empty();
        },
        2s))
        << ::testing::PrintToString(left);
}

INSTANTIATE_TEST_SUITE_P(Program, Endings, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             return row.param.name();
                         });

}  // namespace
}  // namespace quillmarsh::e2e
