// The whole program as a user runs it: the real binary on an X server of the test's own,
// links typed into its fields, the button pressed, the box dismissed, the window closed.
// A stand-in geckodriver first on PATH drives headless Chromium, with the archive and tweet
// hosts mapped to the fixture site.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/x_session.h"
#include "tests/e2e/x_close.h"

namespace quillmarsh::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::readFile;
using test::splitLines;
using test::Xvfb;
using test::XWatch;
using Lines = std::vector<std::string>;

// Runs a short command (xdotool) to its end; true when it succeeded.
bool run(const std::vector<std::string>& argv, const std::string& display) {
    test::SubprocessOptions options;
    options.environment = {"DISPLAY=" + display};
    options.input = options.output = options.error = test::Redirect::null();
    test::Subprocess command(argv, options);
    const std::optional<int> status = command.waitFor(60s);
    return status && test::exitCode(*status) == 0;
}

// Processes whose environment carries `marker`: the program and all it started, even
// those that were re-parented.
std::vector<std::string> processesMarked(const std::string& marker) {
    std::vector<std::string> found;
    for (const test::ProcessEntry& process : test::livingProcesses()) {
        const std::string environment = test::procFile(process.pid, "environ");
        if (environment.find(marker + '\0') == std::string::npos &&
            !environment.ends_with(marker)) {
            continue;
        }
        found.push_back(std::to_string(process.pid) + " " +
                        test::commandLine(process.pid).substr(0, 120));
    }
    return found;
}

// Whether any process of the program itself (its executable, marked) has mapped a file
// whose name holds `part`.
bool programMaps(const std::string& marker, const std::string& part) {
    const fs::path program = fs::canonical(QUILLMARSH_BINARY);
    for (const std::string& process : processesMarked(marker)) {
        const auto pid = static_cast<pid_t>(std::stoi(process));
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != program) continue;
        if (test::procFile(pid, "maps").find(part) != std::string::npos) return true;
    }
    return false;
}

struct Cleanup {
    std::string marker;
    ~Cleanup() {
        for (const std::string& process : processesMarked(marker)) {
            kill(std::stoi(process), SIGKILL);
        }
    }
};

using LineCheck = std::function<bool(const std::string&)>;
using Trace = std::vector<LineCheck>;

LineCheck is(std::string text) {
    return [text = std::move(text)](const std::string& line) { return line == text; };
}

LineCheck isOneOf(std::vector<std::string> texts) {
    return [texts = std::move(texts)](const std::string& line) {
        return std::find(texts.begin(), texts.end(), line) != texts.end();
    };
}

LineCheck startsWith(std::string start) {
    return [start = std::move(start)](const std::string& line) { return line.starts_with(start); };
}

// Whether lines are exactly the two traces merged, each keeping its own order.
bool interleaves(const Lines& lines, const Trace& first, const Trace& second) {
    if (lines.size() != first.size() + second.size()) return false;
    // reached[i][j]: the first i + j lines are the first i of `first` and j of `second`.
    std::vector<std::vector<bool>> reached(first.size() + 1,
                                           std::vector<bool>(second.size() + 1, false));
    reached[0][0] = true;
    for (std::size_t i = 0; i <= first.size(); ++i) {
        for (std::size_t j = 0; j <= second.size(); ++j) {
            if (!reached[i][j] || i + j == lines.size()) continue;
            const std::string& line = lines[i + j];
            if (i < first.size() && first[i](line)) reached[i + 1][j] = true;
            if (j < second.size() && second[j](line)) reached[i][j + 1] = true;
        }
    }
    return reached[first.size()][second.size()];
}

// The six white link fields, top to bottom, as screen y centres along column x.
std::vector<int> fieldCentres(const QImage& shot, int x, int top, int bottom) {
    std::vector<int> centres;
    int start = -1;
    for (int y = top; y <= bottom; ++y) {
        const bool white = shot.pixelColor(x, y) == QColor(255, 255, 255);
        if (white && start < 0) start = y;
        if (!white && start >= 0) {
            if (y - start >= 8) centres.push_back((start + y - 1) / 2);
            start = -1;
        }
    }
    return centres;
}

// The program started as a user starts it, in a working directory with its banner, on an X
// server of the test's own, with the stand-in geckodriver first on PATH.
class WholeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_);
        fs::create_directories(bin_);
        fs::copy_file(QUILLMARSH_BANNER, work_ / "quillmarsh.jpg");
        fs::create_symlink(QUILLMARSH_STANDIN, bin_ / "geckodriver");
        const char* path = std::getenv("PATH");
        program_ = std::make_unique<test::Subprocess>(
            std::vector<std::string>{QUILLMARSH_BINARY},
            test::SubprocessOptions{
                .environment = {cleanup_.marker, "DISPLAY=" + x_.display(),
                                "PATH=" + bin_.string() + ":" + (path ? path : ""),
                                "QUILLMARSH_STANDIN_PORT=" + std::to_string(site_.port()),
                                "QUILLMARSH_STANDIN_HOSTS=archive.today,tweets.test",
                                "QUILLMARSH_STANDIN_LOG=" + sessions_.string()},
                .workingDirectory = work_,
                .input = test::Redirect::null(),
                .output = test::Redirect::toFile(out_),
                .error = test::Redirect::toFile(err_)});
    }

    // Types the links into the fields, first, third and so on, then presses the button.
    void typeAndPress(const Lines& links) {
        const auto root = watch_.waitForMapped("Quillmarsh", 60s);
        ASSERT_TRUE(root.has_value()) << readFile(err_);
        root_ = *root;
        const QRect frame = watch_.geometry(root_);
        std::vector<int> fields;
        ASSERT_TRUE(eventually(
            [&] {
                fields = fieldCentres(watch_.screenshot(), frame.center().x(), frame.top(),
                                      frame.bottom());
                return fields.size() == 6;
            },
            60s))
            << fields.size() << " fields painted";

        const std::string cx = std::to_string(frame.center().x());
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(root_)}));
        for (std::size_t i = 0; i < links.size(); ++i) {
            const std::string y = std::to_string(fields[2 * i]);
            ASSERT_TRUE(xdotool({"mousemove", "--sync", cx, y, "click", "1"}));
            ASSERT_TRUE(xdotool({"type", "--delay", "5", links[i]}));
        }
        // HTTP is loaded on the first press, not at start-up.
        EXPECT_FALSE(programMaps(cleanup_.marker, "libcurl"));
        EXPECT_FALSE(programMaps(cleanup_.marker, "quillmarsh_curl"));
        // Tab from the last field typed in reaches the button.
        std::vector<std::string> keys{"key"};
        for (std::size_t field = 2 * links.size() - 1; field <= 6; ++field) keys.push_back("Tab");
        keys.push_back("space");
        ASSERT_TRUE(xdotool(keys));
    }

    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return run(args, x_.display());
    }

    // Waits (bounded) for the program to end; kills it when it does not.
    int awaitExit(std::chrono::seconds bound) {
        if (const std::optional<int> status = program_->waitFor(bound)) {
            return *status;
        }
        ADD_FAILURE() << "the program did not end within " << bound.count() << " s";
        program_->signal(SIGKILL);
        return program_->wait();
    }

    void expectNothingLeft() {
        EXPECT_TRUE(eventually([&] { return processesMarked(cleanup_.marker).empty(); }, 30s))
            << ::testing::PrintToString(processesMarked(cleanup_.marker));
    }

    const test::TempDir scratch_;
    const fs::path work_ = scratch_.path() / "work";
    const fs::path bin_ = scratch_.path() / "bin";
    const fs::path out_ = scratch_.path() / "out.txt";
    const fs::path err_ = scratch_.path() / "err.txt";
    const fs::path sessions_ = scratch_.path() / "sessions.txt";
    const fixture::FixtureServer site_{fixture::sourcePath("tests/archive/site")};
    const Xvfb x_{1920, 1080};
    XWatch watch_{x_.display()};
    // Whatever way the test ends, nothing it started stays behind.
    const Cleanup cleanup_{"QUILLMARSH_E2E_RUN=" + std::to_string(getpid())};
    std::unique_ptr<test::Subprocess> program_;
    unsigned long root_ = 0;
};

TEST_F(WholeProgram, ArchivesTypedLinksAndEndsCleanly) {
    const Lines links{"http://tweets.test/jack/status/20", "http://tweets.test/noauthor/status/1"};
    typeAndPress(links);
    if (HasFatalFailure()) return;

    // Every job has ended once the box is there; dismiss it with the keyboard.
    const auto box = watch_.waitForMapped("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << readFile(out_) << readFile(err_);
    EXPECT_TRUE(programMaps(cleanup_.marker, "/quillmarsh_curl.so"));
    EXPECT_TRUE(programMaps(cleanup_.marker, "libcurl"));
    const std::string beforeBox = readFile(out_);
    EXPECT_EQ(beforeBox.find("started"), std::string::npos);
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(*box)}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(eventually(
        [&] { return readFile(out_).find("Current Thread: Thread-10\n") != std::string::npos; },
        60s))
        << readFile(out_);

    const Lines lines = splitLines(readFile(out_));
    const std::string jackArchived =
        "http://archive.today/submit/?url=http%3A%2F%2Ftweets.test%2Fjack%2Fstatus%2F20";
    const std::string noauthorArchived =
        "http://archive.today/submit/?url=http%3A%2F%2Ftweets.test%2Fnoauthor%2Fstatus%2F1";
    const std::string notice =
        "Twitter's embed CSS has been altered and the program code needs to be updated to "
        "properly retrieve it";
    const std::string embedCode =
        "<blockquote class=\"twitter-tweet\"><p lang=\"en\">just setting up my "
        "twttr</p></blockquote>";
    const std::string startPage = "http://archive.today/";
    // The whole output: the two jobs' traces interleaved, each in its own order, then the
    // heartbeat's start once the box has gone. The address printed right after the click is
    // whichever page the browser showed then.
    const Trace jackTrace{is(links[0]),
                          is("@jack"),
                          isOneOf({startPage, jackArchived}),
                          is("['@jack', '" + jackArchived + "']"),
                          is("i stop here"),
                          is(embedCode),
                          is("at the end"),
                          is("@jack"),
                          is(jackArchived)};
    const Trace noauthorTrace{is(links[1]),
                              is("@noauthor"),
                              isOneOf({startPage, noauthorArchived}),
                              is("['@noauthor', '" + noauthorArchived + "']"),
                              is("i stop here"),
                              startsWith("Find Element: no such element ("),  // browser's words
                              is("at the end"),
                              is("@noauthor"),
                              is(noauthorArchived),
                              is(notice)};
    ASSERT_GE(lines.size(), 2u) << readFile(out_);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"started", "Current Thread: Thread-10"}));
    EXPECT_TRUE(interleaves(Lines(lines.begin(), lines.end() - 2), jackTrace, noauthorTrace))
        << readFile(out_);

    // Records stand in the order the jobs ended.
    const std::string jackRecord = "\n\n@jack\n" + jackArchived;
    const std::string noauthorRecord = "\n\n@noauthor\n" + noauthorArchived + "\n" + notice;
    const std::string saved = readFile(work_ / "tweetsSaved.txt");
    EXPECT_TRUE(saved == jackRecord + noauthorRecord || saved == noauthorRecord + jackRecord)
        << saved;

    // Each job asked for Firefox, eager, and nothing else of its own.
    EXPECT_EQ(splitLines(readFile(sessions_)),
              Lines(links.size(), R"({"browserName": "firefox", "pageLoadStrategy": "eager"})"));

    ASSERT_TRUE(requestClose(x_.display(), root_));
    const int status = awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(err_);
    expectNothingLeft();
}

TEST_F(WholeProgram, EndsItsBrowsersWhenTerminatedMidBatch) {
    typeAndPress({"http://tweets.test/jack/status/20"});
    if (HasFatalFailure()) return;
    // Terminated while its job has a browser of its own.
    ASSERT_TRUE(
        eventually([&] { return readFile(out_).find("i stop here") != std::string::npos; }, 60s))
        << readFile(out_) << readFile(err_);
    program_->signal(SIGTERM);

    const int status = awaitExit(60s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    expectNothingLeft();
}

}  // namespace
}  // namespace quillmarsh::e2e
