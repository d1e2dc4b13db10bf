// The whole program as a user runs it: the real binary on an X server of the test's own,
// links typed into its fields, the button pressed, the box dismissed, the window closed.
// A stand-in geckodriver first on PATH drives headless Chromium (through chromedriver), or the
// real geckodriver headless Firefox, or the program drives Firefox alone, with the archive
// and tweet hosts reaching the fixture site. The two Firefox modes also run side by side on
// the same links, so that what each tells can be compared line by line and in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "tests/e2e/program_run.h"
#include "webdriver/firefox/firefox_defaults.h"

namespace quillmarsh::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::readFile;
using test::splitLines;
using Lines = std::vector<std::string>;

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

RunOptions inBrowser(fixture::BrowserKind browser) {
    RunOptions options;
    options.browser = browser;
    return options;
}

// No process of the run is left, nor a browser's profile folder in its TMPDIR.
void expectNothingLeft(ProgramRun& run) {
    std::vector<std::string> left;
    EXPECT_TRUE(eventually(
        [&] {
            left = run.leftBehind();
            return left.empty();
        },
        30s))
        << ::testing::PrintToString(left);
    // geckodriver makes each Firefox's profile in the temporary folder the program gives it
    // and removes it when its session is deleted, as every session is at the close; the
    // program removes that folder, and a Firefox's it starts alone, and the run's folder that
    // holds them all; chromedriver keeps its own elsewhere.
    std::vector<std::string> profiles;
    for (const auto& entry : fs::directory_iterator(run.tmpDir())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("rust_mozprofile") || name.starts_with("quillmarsh-")) {
            profiles.push_back(name);
        }
    }
    EXPECT_EQ(profiles, std::vector<std::string>{});
}

// Dismisses the box, closes the window as a window manager does, and expects a clean end.
void closeAndExpectCleanEnd(ProgramRun& run, unsigned long box) {
    ASSERT_TRUE(run.dismiss(box));
    ASSERT_TRUE(run.requestClose());
    const int status = run.awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.errors();
    expectNothingLeft(run);
}

// The program as ProgramRun starts it, with the stand-in geckodriver for the browser.
class WholeProgram : public ::testing::TestWithParam<fixture::BrowserKind> {
protected:
    const fixture::FixtureServer site_{fixture::sourcePath("tests/archive/site")};
    ProgramRun run_{site_, inBrowser(GetParam())};
};

TEST_P(WholeProgram, ArchivesTypedLinksAndEndsCleanly) {
    const Lines links{"http://tweets.test/jack/status/20", "http://tweets.test/noauthor/status/1"};
    // The first and third fields: the empty one between is no link.
    ASSERT_EQ(run_.typeAndPress({links[0], "", links[1]}), "");

    // Every job has ended once the box is there; dismiss it with the keyboard.
    const auto box = run_.waitForWindow("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << run_.output() << run_.errors();
    EXPECT_EQ(run_.output().find("started"), std::string::npos);
    ASSERT_TRUE(run_.dismiss(*box));
    ASSERT_TRUE(eventually([&] { return run_.count("Current Thread: Thread-10") == 1; }, 60s))
        << run_.output();

    const std::string output = run_.output();
    const Lines lines = splitLines(output);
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
    ASSERT_GE(lines.size(), 2u) << output;
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{"started", "Current Thread: Thread-10"}));
    EXPECT_TRUE(interleaves(Lines(lines.begin(), lines.end() - 2), jackTrace, noauthorTrace))
        << output;

    // Records stand in the order the jobs ended.
    const std::string jackRecord = "\n\n@jack\n" + jackArchived;
    const std::string noauthorRecord = "\n\n@noauthor\n" + noauthorArchived + "\n" + notice;
    const std::string saved = readFile(run_.resultsFile());
    EXPECT_TRUE(saved == jackRecord + noauthorRecord || saved == noauthorRecord + jackRecord)
        << saved;

    // Each job asked for Firefox, eager, and the client's default prefs, nothing else. The
    // Chromium stand-in logs each request; the real geckodriver keeps no such log, and the
    // request is the same whatever browser stands behind the driver.
    if (GetParam() == fixture::BrowserKind::Chromium) {
        const Lines requests = splitLines(readFile(run_.sessionsLog()));
        EXPECT_EQ(requests.size(), links.size());
        const nlohmann::json expected = {
            {"browserName", "firefox"},
            {"pageLoadStrategy", "eager"},
            {"moz:firefoxOptions", {{"prefs", webdriver::firefoxDefaultPrefs()}}}};
        for (const auto& request : requests)
            EXPECT_EQ(nlohmann::json::parse(request, nullptr, false), expected) << request;
    }

    ASSERT_TRUE(run_.requestClose());
    const int status = run_.awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run_.errors();
    expectNothingLeft(run_);
}

// Links whose "More" click cannot land, or whose "Embed Tweet" click leads nowhere, each
// with how its job's failure line begins: the step that failed and the standard's kind of
// error, before the browser's own words. Each link still gets its record, with the notice.
struct ClickRow {
    std::string link;
    std::string failure;
    // chromedriver's click waits five minutes for the page it starts; Firefox's does not wait
    // for one that never replaces the tweet's.
    bool firefoxOnly = false;
};
const std::vector<ClickRow> kClickRows{
    // A banner lies over "More".
    {"http://tweets.test/covered/status/1", "Element Click: element click intercepted"},
    // "More" is not displayed.
    {"http://tweets.test/hidden/status/1", "Element Click: element not interactable"},
    // The embed entry sends the tweet's window towards a server that never answers: the click
    // returns, closing that window ends the session, and the next step finds none.
    {"http://tweets.test/stalled/status/1", "Get Window Handles: invalid session id", true},
};

Lines clickLinks(fixture::BrowserKind browser) {
    Lines links;
    for (const ClickRow& row : kClickRows) {
        if (!row.firefoxOnly || fixture::isFirefox(browser)) links.push_back(row.link);
    }
    return links;
}

// Each link's record is there, and the notice once for each.
void expectRecordsWithTheNotice(const ProgramRun& run, const Lines& links) {
    const std::string notice =
        "Twitter's embed CSS has been altered and the program code needs to be updated to "
        "properly retrieve it";
    const std::string saved = readFile(run.resultsFile());
    for (const std::string& link : links) {
        const std::size_t from = std::string("http://tweets.test/").size();
        const std::string user = link.substr(from, link.find("/status") - from);
        EXPECT_NE(saved.find("\n\n@" + user + "\n"), std::string::npos) << saved;
    }
    std::size_t notices = 0;
    for (std::size_t at = saved.find(notice); at != std::string::npos;
         at = saved.find(notice, at + 1)) {
        ++notices;
    }
    EXPECT_EQ(notices, links.size()) << saved;
}

// Chromium's click rows; FirefoxModes runs Firefox's in both modes side by side.
class ChromiumProgram : public WholeProgram {};

// Clicks that cannot land, through the window: a banner over "More", or "More" not
// displayed, fails that click with the standard's kind. Each link's record gets the notice;
// the box comes.
TEST_P(ChromiumProgram, TellsClicksThatCannotLandAsTheStandardDoes) {
    const Lines links = clickLinks(GetParam());
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(run_.typeAndPress(links), "");
    const auto box = run_.waitForWindow("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << run_.output() << run_.errors();
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed);
    std::printf("%s: the box %.1f s after the press\n", fixture::browserName(GetParam()).c_str(),
                took.count());

    const Lines lines = splitLines(run_.output());
    for (const ClickRow& row : kClickRows) {
        if (row.firefoxOnly) continue;
        EXPECT_TRUE(std::any_of(
            lines.begin(), lines.end(),
            [&](const std::string& line) { return line.starts_with(row.failure + " ("); }))
            << row.link << "\n"
            << run_.output();
    }
    expectRecordsWithTheNotice(run_, links);
    closeAndExpectCleanEnd(run_, *box);
}

TEST_P(WholeProgram, EndsItsBrowsersWhenTerminatedMidBatch) {
    ASSERT_EQ(run_.typeAndPress({"http://tweets.test/jack/status/20"}), "");
    // Terminated while its job has a browser of its own.
    ASSERT_TRUE(eventually([&] { return run_.count("i stop here") == 1; }, 60s))
        << run_.output() << run_.errors();
    kill(run_.pid(), SIGTERM);

    const int status = run_.awaitExit(60s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    expectNothingLeft(run_);
}

INSTANTIATE_TEST_SUITE_P(Browsers, WholeProgram, ::testing::ValuesIn(fixture::kBrowserKinds),
                         fixture::browserTestName);

INSTANTIATE_TEST_SUITE_P(Browsers, ChromiumProgram,
                         ::testing::Values(fixture::BrowserKind::Chromium),
                         fixture::browserTestName);

// A press and what followed it, in seconds from the press: when each line of the output first
// showed (looked at each second), and when the box came.
struct Watched {
    std::string pressFailed;  // empty once the links are typed and the button pressed
    std::map<std::string, double> lines;
    std::optional<unsigned long> box;
    double boxAt = 0;
};

Watched pressAndWatch(ProgramRun& run, const Lines& links, std::chrono::seconds bound) {
    Watched seen;
    seen.pressFailed = run.typeAndPress(links);
    if (!seen.pressFailed.empty()) return seen;
    const auto pressed = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    };
    while (!seen.box && since() < static_cast<double>(bound.count())) {
        const auto asked = std::chrono::steady_clock::now();
        seen.box = run.waitForWindow("Archive", 1s);
        for (const std::string& line : splitLines(run.output())) seen.lines.emplace(line, since());
        // Back within the second without a box: the program has ended, and none will come.
        if (!seen.box && std::chrono::steady_clock::now() - asked < 1s) break;
    }
    seen.boxAt = since();
    return seen;
}

// The failed steps that a run's output tells, as "Step Name: kind of error" begins a line
// before the browser's own words, each with when it first showed.
std::map<std::string, double> failedSteps(const Watched& seen) {
    static const std::regex failure(
        R"(^([A-Z][a-z]*(?: [A-Z][a-z]*)*: [a-z]+(?: [a-z]+)*)(?: \(|$))");
    std::map<std::string, double> steps;
    for (const auto& [line, at] : seen.lines) {
        std::smatch match;
        if (!std::regex_search(line, match, failure)) continue;
        const auto [step, fresh] = steps.emplace(match[1].str(), at);
        if (!fresh) step->second = std::min(step->second, at);
    }
    return steps;
}

// How far apart the two modes' times may lie, in seconds.
constexpr double kSameTime = 10;

// Through geckodriver and Firefox alone side by side: two runs of the program, each on an X
// server of its own, pressed at once on the same links, so that what they tell can be
// compared row by row, and a row that waits minutes waits them once.
class FirefoxModes : public ::testing::Test {
protected:
    static constexpr std::array kModes{fixture::BrowserKind::Firefox,
                                       fixture::BrowserKind::FirefoxAlone};

    // Presses both, each on a thread of its own, and waits for each one's box.
    std::array<Watched, 2> pressBoth(const Lines& links, std::chrono::seconds bound) {
        std::array<Watched, 2> seen;
        const auto watch = [&](std::size_t mode) {
            try {
                seen[mode] = pressAndWatch(*runs_[mode], links, bound);
            } catch (const std::exception& failure) {
                seen[mode].pressFailed = failure.what();
            }
        };
        std::thread alone(watch, 1);
        watch(0);
        alone.join();
        for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
            std::printf("%s: the box %.1f s after the press\n",
                        fixture::browserName(kModes[mode]).c_str(), seen[mode].boxAt);
        }
        return seen;
    }

    // The same failed steps in both, each within kSameTime of the other's, and the box too;
    // the table is printed for the record.
    static void expectAlike(const std::array<Watched, 2>& seen) {
        const std::map<std::string, double> driver = failedSteps(seen[0]);
        const std::map<std::string, double> alone = failedSteps(seen[1]);
        std::printf("%-50s %12s %12s\n", "failed step: kind", "geckodriver", "alone");
        for (const auto& [step, at] : driver) {
            const auto other = alone.find(step);
            if (other == alone.end()) continue;
            std::printf("%-50s %10.1f s %10.1f s\n", step.c_str(), at, other->second);
            EXPECT_LE(std::abs(at - other->second), kSameTime) << step;
        }
        std::printf("%-50s %10.1f s %10.1f s\n", "the box", seen[0].boxAt, seen[1].boxAt);
        const auto steps = [](const std::map<std::string, double>& found) {
            Lines names;
            for (const auto& entry : found) names.push_back(entry.first);
            return names;
        };
        EXPECT_EQ(steps(driver), steps(alone));
        EXPECT_LE(std::abs(seen[0].boxAt - seen[1].boxAt), kSameTime);
    }

    const fixture::FixtureServer site_{fixture::sourcePath("tests/archive/site")};
    ProgramRun throughDriver_{site_, inBrowser(kModes[0])};
    ProgramRun alone_{site_, inBrowser(kModes[1])};
    const std::array<ProgramRun*, 2> runs_{&throughDriver_, &alone_};
};

// The click rows in both modes at once: each link fails at the same step with the same kind,
// within kSameTime of the other mode, and gets its record with the notice; the box comes.
TEST_F(FirefoxModes, TellClicksThatCannotLandAlike) {
    const Lines links = clickLinks(kModes[0]);
    const std::array<Watched, 2> seen = pressBoth(links, 180s);
    for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
        SCOPED_TRACE(fixture::browserName(kModes[mode]));
        ProgramRun& run = *runs_[mode];
        ASSERT_EQ(seen[mode].pressFailed, "");
        ASSERT_TRUE(seen[mode].box.has_value()) << run.output() << run.errors();
        const std::map<std::string, double> steps = failedSteps(seen[mode]);
        for (const ClickRow& row : kClickRows) {
            EXPECT_TRUE(steps.contains(row.failure)) << row.link << "\n" << run.output();
        }
        expectRecordsWithTheNotice(run, links);
    }
    expectAlike(seen);
    for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
        SCOPED_TRACE(fixture::browserName(kModes[mode]));
        closeAndExpectCleanEnd(*runs_[mode], *seen[mode].box);
    }
}

// A tweet page that never answers (the fixture site holds /held/ unanswered), in both modes
// at once: Navigate To gives up with the standard's "timeout" at its default page-load
// timeout of five minutes, which the program keeps, within kSameTime of the other mode. The
// link is not archived: no record, the error output names it, the box comes.
TEST_F(FirefoxModes, GiveUpOnATweetPageThatNeverAnswersAlike) {
    const std::string link = "http://tweets.test/held/status/1";
    const std::array<Watched, 2> seen = pressBoth({link}, 480s);
    const std::string archived =
        "http://archive.today/submit/?url=http%3A%2F%2Ftweets.test%2Fheld%2Fstatus%2F1";
    const Trace trace{is(link), is("@held"), isOneOf({"http://archive.today/", archived}),
                      is("['@held', '" + archived + "']"), is("i stop here")};
    const std::string failure = "(Navigate To: timeout (";
    std::array<std::string, 2> told;  // each one's failure line, up to the browser's words
    for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
        SCOPED_TRACE(fixture::browserName(kModes[mode]));
        ProgramRun& run = *runs_[mode];
        ASSERT_EQ(seen[mode].pressFailed, "");
        ASSERT_TRUE(seen[mode].box.has_value()) << run.output() << run.errors();
        EXPECT_GE(seen[mode].boxAt, 300.0);
        EXPECT_TRUE(interleaves(splitLines(run.output()), trace, {})) << run.output();
        EXPECT_EQ(readFile(run.resultsFile()), "");
        for (const std::string& line : splitLines(run.errors())) {
            const std::size_t at = line.find(failure);
            if (line.starts_with("Could not archive \"" + link + "\": ") &&
                at != std::string::npos) {
                told[mode] = line.substr(0, at + failure.size());
                std::printf("%s: %s\n", fixture::browserName(kModes[mode]).c_str(), line.c_str());
            }
        }
        EXPECT_NE(told[mode], "") << run.errors();
    }
    EXPECT_EQ(told[0], told[1]);
    expectAlike(seen);
    for (std::size_t mode = 0; mode < kModes.size(); ++mode) {
        SCOPED_TRACE(fixture::browserName(kModes[mode]));
        closeAndExpectCleanEnd(*runs_[mode], *seen[mode].box);
    }
}

}  // namespace
}  // namespace quillmarsh::e2e
