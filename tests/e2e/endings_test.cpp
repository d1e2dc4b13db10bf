// Every way the real program can end, through the real binary: consoles that
// fail, signals during a batch and just after the close, the window's process
// killed or crashing, a driver that leaves its process group, a results file that is a
// FIFO. Each row checks that the box comes when it should, the records in the
// file, the exit status, and that no process of the run is left (the test is
// a child subreaper, so orphans are counted, not missed). The rows about browsers run with
// Chromium and with Firefox, the users' browser; a few with Firefox alone too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "tests/e2e/program_run.h"

namespace quillmarsh::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

enum class End {
    closeAfterBox,          // the box is dismissed, then the window closed
    signalDuringBatch,      // `signal` to the program while every job has its browser
    killWindowDuringBatch,  // `signal` to the window's process at that moment
    signalAfterClose,       // `signal` to the program 0.5 s after the close request
    closeDuringBatch,       // the close request while every job has its browser; then the box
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
    Records records = kTwoWhole;     // in the file afterwards, each the jack link's
    bool exitsZero = true;           // the program may exit with status 0
    int dies = 0;                    // the program may die of this signal (0: it may not)
    const char* toldOnce = nullptr;  // a line that the error output holds exactly once
    bool inFirefoxToo = false;       // run with the users' browser too: the row is about browsers
    bool aloneToo = false;           // and with Firefox alone, no geckodriver on PATH
};

const char* const kStdoutFull =
    "quillmarsh: cannot write the trace to standard output (No space left on device); the work "
    "goes on without it";
const char* const kStdoutPipeClosed =
    "quillmarsh: cannot write the trace to standard output (Broken pipe); the work goes on "
    "without it";

const Ending kEndings[] = {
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
    {.name = "SigtermDuringBatch",
     .end = End::signalDuringBatch,
     .signal = SIGTERM,
     .box = Box::either,
     .records = kUpToTwo,
     .exitsZero = false,
     .dies = SIGTERM,
     .inFirefoxToo = true,
     .aloneToo = true},
    {.name = "SighupDuringBatch",
     .end = End::signalDuringBatch,
     .signal = SIGHUP,
     .box = Box::either,
     .records = kUpToTwo,
     .exitsZero = false,
     .dies = SIGHUP,
     .inFirefoxToo = true},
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
     .end = End::killWindowDuringBatch,
     .signal = SIGKILL,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .dies = SIGKILL,
     .inFirefoxToo = true,
     .aloneToo = true},
    // A crash: the window's process dies of SIGABRT, as a failed assertion's abort() ends it.
    {.name = "WindowAbortsDuringBatch",
     .end = End::killWindowDuringBatch,
     .signal = SIGABRT,
     .box = Box::never,
     .records = kNone,
     .exitsZero = false,
     .dies = SIGABRT,
     .inFirefoxToo = true},
    // The request is kept until the batch has ended and its box has gone.
    {.name = "CloseDuringBatch",
     .end = End::closeDuringBatch,
     .inFirefoxToo = true,
     .aloneToo = true},
    {.name = "DriverLeavesItsGroup", .options = {.driverLeavesGroup = true}},
    // The job fails at once at the open, and the batch with it.
    {.name = "ResultsFileIsAFifo",
     .options = {.resultsFifo = true},
     .links = {kJackLink},
     .records = kNone},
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
    ProgramRun run(*site_, options);
    const std::string typed = run.typeAndPress(e.links);
    ASSERT_EQ(typed, "") << run.errors();
    const bool traceReadable = e.options.output == Console::file;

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

    const int status = run.awaitExit(60s);
    const bool zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool died = e.dies != 0 && WIFSIGNALED(status) && WTERMSIG(status) == e.dies;
    EXPECT_TRUE((e.exitsZero && zero) || died) << "status " << status << "\n" << run.errors();

    if (e.box == Box::never) {
        EXPECT_FALSE(run.titlesSeen().contains("Archive")) << "the box came";
    }

    if (e.options.resultsFifo) {
        EXPECT_TRUE(fs::is_fifo(run.resultsFile()));
    } else {
        const std::string saved = test::readFile(run.resultsFile());
        const auto records = jackRecords(saved);
        ASSERT_TRUE(records.has_value()) << "torn or strange records:\n" << saved;
        EXPECT_GE(records->size(), e.records.atLeast) << saved;
        EXPECT_LE(records->size(), e.records.atMost) << saved;
        if (!e.records.noticeAllowed) {
            EXPECT_EQ(std::count(records->begin(), records->end(), true), 0) << saved;
        }
    }

    if (e.toldOnce != nullptr) {
        EXPECT_EQ(occurrences(run.errors(), std::string(e.toldOnce) + "\n"), 1u) << run.errors();
    }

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
