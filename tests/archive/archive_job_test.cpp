#include "archive/archive_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/outcome.h"
#include "archive/record_text.h"
#include "fixture/fixture.h"
#include "testing/console_capture.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"
#include "webdriver/process/registry.h"

namespace quillmarsh::archive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

const std::string kStartPage = "http://archive.test/";
const std::string kJackTweet = "http://tweets.test/jack/status/20";
const std::string kJackArchived =
    "http://archive.test/submit/?url=http%3A%2F%2Ftweets.test%2Fjack%2Fstatus%2F20";
const std::string kEmbedText =
    "<blockquote class=\"twitter-tweet\"><p lang=\"en\">just setting up my twttr</p></blockquote>";

// The address printed right after the click on the submit button is whatever the browser shows
// at that moment: the form's page still, or already the page the form went to.
::testing::Matcher<const std::string&> shownAfterTheClick(const std::string& form,
                                                          const std::string& submitted) {
    return ::testing::AnyOf(form, submitted);
}

// Every case runs against each real browser, through its own driver.
class ArchiveJobTest : public ::testing::TestWithParam<fixture::BrowserKind> {
protected:
    void SetUp() override {
        options_.archiveStartPage = kStartPage;
        options_.browser = fixture::browserFor(GetParam(), site(), {"archive.test", "tweets.test"});
        if (GetParam() == fixture::BrowserKind::Firefox) {
            // Its profiles where the test can see that none is left.
            fs::create_directories(profiles_);
            options_.browser.driverArgs = {"--profile-root", profiles_.string()};
        } else if (GetParam() == fixture::BrowserKind::FirefoxAlone) {
            // The client makes them in the temporary folder.
            fs::create_directories(profiles_);
            const char* tmp = std::getenv("TMPDIR");
            if (tmp != nullptr) savedTmp_ = tmp;
            setenv("TMPDIR", profiles_.c_str(), 1);
        }
        options_.resultsFile = scratch_.path() / "tweetsSaved.txt";
        options_.sessionStarted = [this](const std::shared_ptr<webdriver::Session>& session) {
            session_ = session;
        };
    }

    void TearDown() override {
        webdriver::shutdownAll();
        if (GetParam() == fixture::BrowserKind::FirefoxAlone) {
            if (savedTmp_) {
                setenv("TMPDIR", savedTmp_->c_str(), 1);
            } else {
                unsetenv("TMPDIR");
            }
        }
        if (fs::exists(profiles_)) {
            // Firefox alone keeps its own temporary files there too; only profiles count.
            for (const auto& entry : fs::directory_iterator(profiles_)) {
                const std::string name = entry.path().filename().string();
                EXPECT_TRUE(GetParam() == fixture::BrowserKind::FirefoxAlone &&
                            !name.starts_with("quillmarsh-firefox-"))
                    << "a Firefox profile was left behind: " << name;
            }
        }
    }

    // Runs the job; returns its console lines and whether it ended normally.
    Lines run(const std::string& tweet, bool expectFailure = false) {
        test::ScopedCapture capture;
        if (expectFailure) {
            EXPECT_ANY_THROW(archiveTweets(tweet, options_));
        } else {
            EXPECT_NO_THROW(archiveTweets(tweet, options_));
        }
        return capture.lines();
    }

    std::string record() const { return test::readFile(options_.resultsFile); }
    bool recordFileExists() const { return fs::exists(options_.resultsFile); }

    // One site for every test of the process, started on first use.
    static const fixture::FixtureServer& site() {
        static const fixture::FixtureServer server(fixture::sourcePath("tests/archive/site"));
        return server;
    }

    test::TempDir scratch_;
    const fs::path profiles_ = scratch_.path() / "profiles";
    std::optional<std::string> savedTmp_;
    ArchiveOptions options_;
    std::shared_ptr<webdriver::Session> session_;
    // The job's waits: a quarter of each, unless a test sets its own scale or takes them.
    double waitScale_ = 0.25;
    test::Sleep wait_;
    const test::SleepTakenOver sleep_{[this](std::chrono::duration<double> span) {
        if (wait_) {
            wait_(span);
        } else {
            std::this_thread::sleep_for(span * waitScale_);
        }
    }};
};

TEST_P(ArchiveJobTest, ArchivesTheTweetAndPrintsItsEmbedCodeWithTheRealWaits) {
    waitScale_ = 1.0;
    const Lines lines = run(kJackTweet);

    EXPECT_THAT(lines,
                ElementsAre(kJackTweet, "@jack", shownAfterTheClick(kStartPage, kJackArchived),
                            "['@jack', '" + kJackArchived + "']", "i stop here", kEmbedText,
                            "at the end", "@jack", kJackArchived));
    EXPECT_EQ(record(), "\n\n@jack\n" + kJackArchived);

    // The embed page's window is the one left open; the session is not ended.
    ASSERT_NE(session_, nullptr);
    EXPECT_EQ(session_->windowHandles().size(), 1u);
    EXPECT_EQ(session_->currentUrl(), "http://tweets.test/embed/20/");
}

// The service moves on while the job waits after the submission: the record holds the address
// shown after the wait, not the one printed right after the click. The test's own sleep moves
// the browser on once the submission has arrived, so neither read depends on how fast the
// machine is (a click may return before the page it leads to is current).
TEST_P(ArchiveJobTest, RecordsTheAddressShownAfterTheWaitWhenTheServiceMovesOn) {
    const std::string movedOn = "http://archive.test/AbCd1/";
    std::vector<std::chrono::milliseconds> waits;
    wait_ = [&](std::chrono::duration<double> span) {
        const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(span);
        waits.push_back(period);
        if (waits.size() == 1) {
            ASSERT_TRUE(test::eventually([&] { return session_->currentUrl() == kJackArchived; },
                                         60s, 50ms));
            session_->navigateTo(movedOn);
        } else {
            std::this_thread::sleep_for(period / 4);
        }
    };
    const Lines lines = run(kJackTweet);

    EXPECT_THAT(lines,
                ElementsAre(kJackTweet, "@jack", shownAfterTheClick(kStartPage, kJackArchived),
                            "['@jack', '" + movedOn + "']", "i stop here", kEmbedText, "at the end",
                            "@jack", movedOn));
    EXPECT_EQ(record(), "\n\n@jack\n" + movedOn);
    // 1.5 s after the submission, 2 s after opening the tweet, 1 s after opening the menu and
    // 2 s after clicking the embed entry, in that order.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1500ms, 2000ms, 1000ms, 2000ms}));
}

TEST_P(ArchiveJobTest, TypesTheLinkAfterTextAlreadyInTheField) {
    const std::string prefilled = "http://archive.test/prefilled/";
    const std::string archived =
        "http://archive.test/submit/"
        "?url=typed+before+http%3A%2F%2Ftweets.test%2Fjack%2Fstatus%2F20";
    options_.archiveStartPage = prefilled;
    const Lines lines = run(kJackTweet);

    EXPECT_THAT(lines, ElementsAre(kJackTweet, "@jack", shownAfterTheClick(prefilled, archived),
                                   "['@jack', '" + archived + "']", "i stop here", kEmbedText,
                                   "at the end", "@jack", archived));
    EXPECT_EQ(record(), "\n\n@jack\n" + archived);
}

TEST_P(ArchiveJobTest, RecordsTheNoticeWhenTheAuthorNameIsMissing) {
    const std::string tweet = "http://tweets.test/noauthor/status/1";
    const std::string archived =
        "http://archive.test/submit/?url=http%3A%2F%2Ftweets.test%2Fnoauthor%2Fstatus%2F1";
    const Lines lines = run(tweet);

    // The failure's description is the client's command and code, then the browser's words,
    // which differ: Chromium repeats the locator as JSON and adds its session info, Firefox
    // names the XPath alone.
    EXPECT_THAT(lines, ElementsAre(tweet, "@noauthor", shownAfterTheClick(kStartPage, archived),
                                   "['@noauthor', '" + archived + "']", "i stop here",
                                   StartsWith("Find Element: no such element ("), "at the end",
                                   "@noauthor", archived, kEmbedFailureNotice));
    EXPECT_EQ(record(), "\n\n@noauthor\n" + archived + "\n" + std::string(kEmbedFailureNotice));

    // "More" was never clicked: the menu is still hidden in the tweet's window.
    ASSERT_NE(session_, nullptr);
    EXPECT_EQ(session_->windowHandles().size(), 1u);
    EXPECT_EQ(session_->currentUrl(), "http://tweets.test/noauthor/status/1/");
    EXPECT_EQ(session_->findElementById("menu").text(), "");
}

TEST_P(ArchiveJobTest, RecordsTheNoticeWhenTheEmbedEntryOpensNoWindow) {
    const std::string tweet = "http://tweets.test/nowindow/status/1";
    const std::string archived =
        "http://archive.test/submit/?url=http%3A%2F%2Ftweets.test%2Fnowindow%2Fstatus%2F1";
    const Lines lines = run(tweet);

    // Closing its only window ended the session, so the next command fails.
    EXPECT_THAT(lines, ElementsAre(tweet, "@nowindow", shownAfterTheClick(kStartPage, archived),
                                   "['@nowindow', '" + archived + "']", "i stop here",
                                   StartsWith("Get Window Handles: invalid session id"),
                                   "at the end", "@nowindow", archived, kEmbedFailureNotice));
    EXPECT_EQ(record(), "\n\n@nowindow\n" + archived + "\n" + std::string(kEmbedFailureNotice));

    ASSERT_NE(session_, nullptr);
    try {
        session_->windowHandles();
        ADD_FAILURE() << "the session is still open";
    } catch (const webdriver::Error& error) {
        EXPECT_EQ(error.errorCode(), webdriver::ErrorCode::InvalidSessionId) << error.what();
    }
}

// A banner over the "More" button: the click fails there, with the standard's kind, and
// the menu stays shut.
TEST_P(ArchiveJobTest, RecordsTheNoticeWhenABannerCoversTheMoreButton) {
    const std::string tweet = "http://tweets.test/covered/status/1";
    const std::string archived =
        "http://archive.test/submit/?url=http%3A%2F%2Ftweets.test%2Fcovered%2Fstatus%2F1";
    const Lines lines = run(tweet);

    EXPECT_THAT(lines, ElementsAre(tweet, "@covered", shownAfterTheClick(kStartPage, archived),
                                   "['@covered', '" + archived + "']", "i stop here",
                                   StartsWith("Element Click: element click intercepted ("),
                                   "at the end", "@covered", archived, kEmbedFailureNotice));
    EXPECT_EQ(record(), "\n\n@covered\n" + archived + "\n" + std::string(kEmbedFailureNotice));
    ASSERT_NE(session_, nullptr);
    EXPECT_EQ(session_->windowHandles().size(), 1u);
    EXPECT_EQ(session_->findElementById("menu").text(), "");
}

// The embed entry sends the tweet's window to a server that never answers: Firefox's click
// does not wait for a page that never replaces the tweet's, so the job goes on, closes
// that window, its only one, and fails at the next step.
TEST_P(ArchiveJobTest, RecordsTheNoticeWhenTheEmbedEntryLeadsToAServerThatNeverAnswers) {
    if (!fixture::isFirefox(GetParam())) {
        GTEST_SKIP() << "chromedriver's click waits for the navigation up to its page-load "
                        "timeout, five minutes";
    }
    const std::string tweet = "http://tweets.test/stalled/status/1";
    const std::string archived =
        "http://archive.test/submit/?url=http%3A%2F%2Ftweets.test%2Fstalled%2Fstatus%2F1";
    const Lines lines = run(tweet);

    EXPECT_THAT(lines, ElementsAre(tweet, "@stalled", shownAfterTheClick(kStartPage, archived),
                                   "['@stalled', '" + archived + "']", "i stop here",
                                   StartsWith("Get Window Handles: invalid session id"),
                                   "at the end", "@stalled", archived, kEmbedFailureNotice));
    EXPECT_EQ(record(), "\n\n@stalled\n" + archived + "\n" + std::string(kEmbedFailureNotice));
}

TEST_P(ArchiveJobTest, EndsAfterTheArchivingWhenTheLinkHasNoScheme) {
    const std::string tweet = "tweets.test/jack/status/20";
    const std::string archived = "http://archive.test/submit/?url=tweets.test%2Fjack%2Fstatus%2F20";
    const Lines lines = run(tweet, /*expectFailure=*/true);

    EXPECT_THAT(lines, ElementsAre(tweet, "@jack", shownAfterTheClick(kStartPage, archived),
                                   "['@jack', '" + archived + "']", "i stop here"));
    EXPECT_TRUE(recordFileExists());
    EXPECT_EQ(record(), "");
}

TEST_P(ArchiveJobTest, EndsAtTheHandleWhenNothingFollowsTheHost) {
    test::ScopedCapture capture;
    std::optional<LinkOutcome> outcome;
    options_.finished = [&](const LinkOutcome& ended) { outcome = ended; };
    try {
        archiveTweets("http://tweets.test", options_);
        ADD_FAILURE() << "the job did not fail";
    } catch (const JobFailure& failure) {
        EXPECT_EQ(failure.failure().kind, Failure::Kind::NoHandle) << failure.what();
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, LinkOutcome::Kind::NotArchived);

    EXPECT_EQ(capture.lines(), Lines{"http://tweets.test"});
    EXPECT_FALSE(recordFileExists());
    EXPECT_EQ(session_, nullptr);  // no browser started
}

TEST_P(ArchiveJobTest, EndsAfterTheHandleWhenTheRemoteEndIsMissing) {
    options_.browser.driverExecutable = "quillmarsh-no-such-driver";
    options_.browser.firefoxExecutable = "quillmarsh-no-such-firefox";  // nor Firefox alone
    const Lines lines = run(kJackTweet, /*expectFailure=*/true);

    EXPECT_EQ(lines, (Lines{kJackTweet, "@jack"}));
    EXPECT_TRUE(recordFileExists());
    EXPECT_EQ(record(), "");
    EXPECT_EQ(session_, nullptr);
}

// A pasted link's control characters do not reach the terminal: the trace shows them as
// escapes, the link's and the handle's lines alike.
// Page text does not drive the terminal either: the embed code's control sequences show as
// escapes, its line breaks stay.
TEST_P(ArchiveJobTest, TheTraceEscapesControlCharactersOfTheEmbedCode) {
    const Lines lines = run("http://tweets.test/escape/status/1");

    const auto code = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("<blockquote>");
    });
    ASSERT_NE(code, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(code + 1, lines.end());
    EXPECT_EQ(*code, "<blockquote>\\x1b[2J\\x1b]0;owned\\x07");
    EXPECT_EQ(*(code + 1), "</blockquote>");
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find_first_of("\x1b\x07"), std::string::npos) << line;
    }
}

// How each link ended, as the job tells it: its step and the standard's error code.
TEST_P(ArchiveJobTest, TellsEachOutcomeWithItsStepAndCode) {
    struct Case {
        const char* tweet;
        LinkOutcome::Kind kind;
        Step step;
        webdriver::ErrorCode code;
    };
    using Kind = LinkOutcome::Kind;
    using webdriver::ErrorCode;
    const Case kCases[] = {
        {"http://tweets.test/jack/status/20", Kind::Archived, Step::Recording,
         ErrorCode::Unrecognised},
        {"http://tweets.test/covered/status/1", Kind::ArchivedWithoutEmbed, Step::OpeningMenu,
         ErrorCode::ElementClickIntercepted},
        {"http://tweets.test/hidden/status/1", Kind::ArchivedWithoutEmbed, Step::OpeningMenu,
         ErrorCode::ElementNotInteractable},
        {"http://tweets.test/noauthor/status/1", Kind::ArchivedWithoutEmbed, Step::FindingAuthor,
         ErrorCode::NoSuchElement},
        {"http://tweets.test/nowindow/status/1", Kind::ArchivedWithoutEmbed, Step::OpeningEmbed,
         ErrorCode::InvalidSessionId},
        {"tweets.test/jack/status/20", Kind::NotArchived, Step::OpeningTweet,
         ErrorCode::InvalidArgument},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.tweet);
        std::optional<LinkOutcome> outcome;
        options_.finished = [&](const LinkOutcome& ended) { outcome = ended; };
        run(c.tweet, c.kind == Kind::NotArchived);
        webdriver::shutdownAll();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, c.kind);
        // The address the record holds.
        EXPECT_TRUE(outcome->archiveAddress.starts_with("http://archive.test/"))
            << outcome->archiveAddress;
        if (c.kind == Kind::Archived) {
            EXPECT_FALSE(outcome->failure);
            continue;
        }
        ASSERT_TRUE(outcome->failure);
        EXPECT_EQ(outcome->failure->step, c.step);
        EXPECT_EQ(outcome->failure->site, siteOf(c.tweet));
        ASSERT_TRUE(outcome->failure->browser) << outcome->failure->words;
        EXPECT_EQ(outcome->failure->browser->errorCode(), c.code) << outcome->failure->words;
    }
}

TEST_P(ArchiveJobTest, TheTraceEscapesControlCharactersOfThePastedLink) {
    options_.browser.driverExecutable = "quillmarsh-no-such-driver";
    options_.browser.firefoxExecutable = "quillmarsh-no-such-firefox";
    // A right-to-left override would turn the program's own words back to front.
    const Lines lines = run("http://tweets.test/\x1b[31mjack\a\xe2\x80\xae/status/20\r", true);

    EXPECT_EQ(lines, (Lines{"http://tweets.test/\\x1b[31mjack\\x07\\u202e/status/20\\r",
                            "@\\x1b[31mjack\\x07\\u202e"}));
}

INSTANTIATE_TEST_SUITE_P(Browsers, ArchiveJobTest, ::testing::ValuesIn(fixture::kBrowserKinds),
                         fixture::browserTestName);

}  // namespace
}  // namespace quillmarsh::archive

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new quillmarsh::fixture::NoLeftoversEnvironment);
    return RUN_ALL_TESTS();
}
