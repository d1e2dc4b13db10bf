// The whole program as a user runs it: the real binary on an X server of the test's own,
// links typed into its fields, the button pressed, the box dismissed, the window closed.
// A stand-in geckodriver first on PATH drives headless Chromium (through chromedriver) or
// headless Firefox (over Marionette), with the archive and tweet hosts reaching the fixture
// site.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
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

// The program as ProgramRun starts it, with the stand-in geckodriver for the browser.
class WholeProgram : public ::testing::TestWithParam<fixture::BrowserKind> {
protected:
    void expectNothingLeft() {
        std::vector<std::string> left;
        EXPECT_TRUE(eventually(
            [&] {
                left = run_.leftBehind();
                return left.empty();
            },
            30s))
            << ::testing::PrintToString(left);
        // geckodriver makes each Firefox's profile in TMPDIR and removes it when its session
        // is deleted, as every session is at the close, and so does the program for a Firefox
        // it starts alone; chromedriver keeps its own elsewhere.
        std::vector<std::string> profiles;
        for (const auto& entry : fs::directory_iterator(run_.tmpDir())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("rust_mozprofile") || name.starts_with("quillmarsh-firefox-")) {
                profiles.push_back(name);
            }
        }
        EXPECT_EQ(profiles, std::vector<std::string>{});
    }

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
    expectNothingLeft();
}

// Clicks that cannot land, through the window: a banner over "More" fails that click
// with the standard's kind, and an embed entry towards a server that never answers holds
// the job no longer than a click does (Firefox's clicks do not wait for a page that never
// replaces the tweet's; chromedriver's wait five minutes for it, so Chromium has the first
// row alone). Each link's record gets the notice; the box comes.
TEST_P(WholeProgram, TellsClicksThatCannotLandAsTheStandardDoes) {
    Lines links{"http://tweets.test/covered/status/1"};
    if (fixture::isFirefox(GetParam())) links.push_back("http://tweets.test/stalled/status/1");
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(run_.typeAndPress(links), "");
    const auto box = run_.waitForWindow("Archive", 180s);
    ASSERT_TRUE(box.has_value()) << run_.output() << run_.errors();
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed);
    std::printf("%s: the box %.1f s after the press\n", fixture::browserName(GetParam()).c_str(),
                took.count());

    const Lines lines = splitLines(run_.output());
    const auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(start); });
    };
    EXPECT_TRUE(has("Element Click: element click intercepted (")) << run_.output();
    if (links.size() > 1) {
        EXPECT_TRUE(has("Get Window Handles: invalid session id")) << run_.output();
    }
    const std::string notice =
        "Twitter's embed CSS has been altered and the program code needs to be updated to "
        "properly retrieve it";
    const std::string saved = readFile(run_.resultsFile());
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

    ASSERT_TRUE(run_.dismiss(*box));
    ASSERT_TRUE(run_.requestClose());
    const int status = run_.awaitExit(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run_.errors();
    expectNothingLeft();
}

TEST_P(WholeProgram, EndsItsBrowsersWhenTerminatedMidBatch) {
    ASSERT_EQ(run_.typeAndPress({"http://tweets.test/jack/status/20"}), "");
    // Terminated while its job has a browser of its own.
    ASSERT_TRUE(eventually([&] { return run_.count("i stop here") == 1; }, 60s))
        << run_.output() << run_.errors();
    kill(run_.pid(), SIGTERM);

    const int status = run_.awaitExit(60s);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Browsers, WholeProgram, ::testing::ValuesIn(fixture::kBrowserKinds),
                         fixture::browserTestName);

}  // namespace
}  // namespace quillmarsh::e2e
