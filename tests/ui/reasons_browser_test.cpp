// The reasons against what the real remote ends give: Chromium through chromedriver, Firefox
// through geckodriver and Firefox alone over BiDi, each made to fail the ways a user meets,
// through the job on the fixture site. The tests have no network, so a made-up host shows
// what a lost connection or an unknown name gives. What each remote end said is printed for
// the record, beside the plain words the user reads.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_job.h"
#include "archive/outcome.h"
#include "fixture/fixture.h"
#include "testing/environment_set.h"
#include "testing/temp_dir.h"
#include "ui/reasons.h"
#include "webdriver/process/registry.h"
#include "webdriver/session.h"

namespace quillmarsh::ui {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const kNoLeftovers =
    ::testing::AddGlobalTestEnvironment(new fixture::NoLeftoversEnvironment);

// A host that resolves nowhere; Firefox is kept from sending it to the fixture's proxy.
constexpr const char* kNowhere = "archive.invalid";

// A port on 127.0.0.1 that refuses connections: bound by the system's choice and kept
// bound without listening, so that nothing started meanwhile (a browser's own remote agent,
// on a port the system also chose) can take it while the test is under way.
class RefusingPort {
public:
    RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A server on 127.0.0.1 that takes each connection and breaks it off at once (RST).
class ResettingServer {
public:
    ResettingServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) return;  // the listening socket was shut down
                const linger abort{1, 0};
                setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                close(client);
            }
        });
    }
    ~ResettingServer() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    ResettingServer(const ResettingServer&) = delete;
    ResettingServer& operator=(const ResettingServer&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class ReasonsInBrowsers : public ::testing::TestWithParam<fixture::BrowserKind> {
protected:
    static void SetUpTestSuite() {
        server_ =
            std::make_unique<fixture::FixtureServer>(fixture::sourcePath("tests/webdriver/pages"));
    }
    static void TearDownTestSuite() { server_.reset(); }

    static webdriver::Browser browser() {
        webdriver::Browser browser = fixture::browserFor(GetParam(), *server_, {"tweets.test"});
        browser.bounds.ready = 120s;
        if (fixture::isFirefox(GetParam())) {
            // The made-up host and 127.0.0.1 are reached directly, as without a proxy.
            auto& prefs = browser.capabilities["moz:firefoxOptions"]["prefs"];
            prefs["network.proxy.no_proxies_on"] = kNowhere;
            prefs["network.proxy.allow_hijacking_localhost"] = false;
        }
        return browser;
    }

    static std::unique_ptr<fixture::FixtureServer> server_;
};

std::unique_ptr<fixture::FixtureServer> ReasonsInBrowsers::server_;

// The failure a navigation of the tweet step gave, as the job would hand it on.
archive::Failure atTheTweet(const webdriver::Error& error, const std::string& address) {
    archive::Failure failure;
    failure.step = archive::Step::OpeningTweet;
    failure.kind = archive::Failure::Kind::Browser;
    failure.browser = error;
    failure.site = archive::siteOf(address);
    failure.words = error.what();
    return failure;
}

TEST_P(ReasonsInBrowsers, EachNetworkFailureHasItsReason) {
    const RefusingPort refusing;
    const int refused = refusing.port();
    ASSERT_NE(refused, 0);
    const ResettingServer resetting;
    ASSERT_NE(resetting.port(), 0);
    const std::string nowhere = std::string("http://") + kNowhere + "/";
    const std::string refusedAt = "http://127.0.0.1:" + std::to_string(refused) + "/";
    const std::string resetAt = "http://127.0.0.1:" + std::to_string(resetting.port()) + "/";
    const struct {
        const char* what;
        std::string address;
        Reason reason;
        bool mayNotFail;
    } cases[] = {
        {"a host that does not resolve", nowhere, Reason::Unreachable, false},
        {"a refused port", refusedAt, Reason::Refused, false},
        {"a connection broken off", resetAt, Reason::Reset, true},
    };
    // Each case on a session of its own, its first navigation, as each job's is: right after
    // an error page Firefox alone may answer the next navigation before its own page is there.
    for (const auto& c : cases) {
        const std::shared_ptr<webdriver::Session> session = webdriver::Session::start(browser());
        std::optional<archive::Failure> failure;
        try {
            session->navigateTo(c.address);
        } catch (const webdriver::Error& error) {
            failure = atTheTweet(error, c.address);
        }
        session->deleteSession();
        if (!failure && c.mayNotFail && !fixture::isFirefox(GetParam())) {
            std::printf("%s, %s: no failure\n", fixture::browserName(GetParam()).c_str(), c.what);
            continue;
        }
        ASSERT_TRUE(failure.has_value()) << c.what << ": did not fail";
        std::printf("%s, %s: %s\n  -> %s\n", fixture::browserName(GetParam()).c_str(), c.what,
                    failure->words.c_str(), plainReason(*failure, c.address).c_str());
        EXPECT_EQ(reasonFor(*failure, c.address), c.reason) << c.what << ": " << failure->words;
    }
}

// Every failure a page can give, through the job as the program runs it: what became of the
// link, and the plain words, alike in every browser.
TEST_P(ReasonsInBrowsers, EachFailureAPageGivesHasItsPlainWords) {
    const fixture::FixtureServer site(fixture::sourcePath("tests/archive/site"));
    struct Row {
        const char* what;
        std::string start;  // the archive's start page
        std::string tweet;
        archive::LinkOutcome::Kind kind;
        Reason reason;
        std::string words;
        // What the test does to the browser once it has started.
        std::function<void(webdriver::Session&)> meanwhile = {};
    };
    using Kind = archive::LinkOutcome::Kind;
    // A page-load timeout of 5 s, so that a click gives up on the page it opens, which never
    // answers, within the test's patience; the program keeps the standard's five minutes.
    const auto shortPageLoad = [](webdriver::Session& s) { s.setPageLoadTimeout(5s); };
    const std::string archive = "http://archive.test/";
    const std::vector<Row> rows{
        {"a banner over More", archive, "http://tweets.test/covered/status/1",
         Kind::ArchivedWithoutEmbed, Reason::Covered,
         "a banner or another element covers the tweet's More button"},
        {"a hidden More", archive, "http://tweets.test/hidden/status/1", Kind::ArchivedWithoutEmbed,
         Reason::Hidden, "the tweet's More button is hidden"},
        {"a tweet page without the author", archive, "http://tweets.test/noauthor/status/1",
         Kind::ArchivedWithoutEmbed, Reason::NoAuthor,
         "the tweet page shows no author: the tweet may be gone, or the link is not a tweet's"},
        {"the embed window missing", archive, "http://tweets.test/nowindow/status/1",
         Kind::ArchivedWithoutEmbed, Reason::NoEmbedWindow,
         "the embed page's window did not open, or was closed"},
        {"a link without its scheme", archive, "tweets.test/jack/status/20", Kind::NotArchived,
         Reason::NoScheme, "the link must begin with https:// or http://"},
        {"a scheme that is no web address", archive, "http://tweets.test:99999/jack/status/20",
         Kind::NotArchived, Reason::NotAWebAddress, "the link is not a valid web address"},
        {"an archive page without its form", "http://tweets.test/jack/status/20",
         "http://tweets.test/jack/status/20", Kind::NotArchived, Reason::ArchiveFormMissing,
         "the page of tweets.test lacks the field or button for the link"},
        {"an embed entry to a server that never answers", archive,
         "http://tweets.test/stalled/status/1", Kind::ArchivedWithoutEmbed, Reason::NotAnswering,
         "tweets.test stopped answering while opening the embed page", shortPageLoad},
        {"the browser gone", archive, "http://tweets.test/jack/status/20", Kind::NotArchived,
         Reason::BrowserGone, "the browser was closed or stopped answering",
         [](webdriver::Session& s) { s.deleteSession(); }},
    };
    const test::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        archive::ArchiveOptions options;
        options.browser = fixture::browserFor(GetParam(), site, {"archive.test", "tweets.test"});
        options.archiveStartPage = row.start;
        options.resultsFile = dir.path() / "tweetsSaved.txt";
        std::optional<archive::LinkOutcome> outcome;
        options.finished = [&](const archive::LinkOutcome& ended) { outcome = ended; };
        if (row.meanwhile) {
            options.sessionStarted = [&row](const std::shared_ptr<webdriver::Session>& started) {
                row.meanwhile(*started);
            };
        }
        try {
            archive::archiveTweets(row.tweet, options);
        } catch (const archive::JobFailure&) {
            // told through finished
        }
        webdriver::shutdownAll();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, row.kind);
        ASSERT_TRUE(outcome->failure);
        std::printf("%s, %s: %s\n  -> %s\n", fixture::browserName(GetParam()).c_str(), row.what,
                    outcome->failure->words.c_str(),
                    plainReason(*outcome->failure, row.tweet).c_str());
        EXPECT_EQ(reasonFor(*outcome->failure, row.tweet), row.reason) << outcome->failure->words;
        EXPECT_EQ(plainReason(*outcome->failure, row.tweet), row.words);
    }
}

// A temporary folder that cannot take Firefox's profile: both modes say so, neither with
// geckodriver's usage text. (Chromium's driver keeps its profile elsewhere.)
// Firefox's own folders, in both modes.
class FirefoxFolders : public ReasonsInBrowsers {};

TEST_P(FirefoxFolders, AnUnusableTemporaryFolderIsNamed) {
    const test::TempDir dir;
    archive::ArchiveOptions options;
    options.browser = browser();
    options.resultsFile = dir.path() / "tweetsSaved.txt";
    std::optional<archive::LinkOutcome> outcome;
    options.finished = [&](const archive::LinkOutcome& ended) { outcome = ended; };
    {
        const test::EnvironmentSet gone("TMPDIR", (dir.path() / "gone").string());
        try {
            archive::archiveTweets("http://tweets.test/jack/status/20", options);
        } catch (const archive::JobFailure&) {
            // told through finished
        }
    }
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->failure);
    std::printf("%s: %s\n", fixture::browserName(GetParam()).c_str(),
                outcome->failure->words.c_str());
    EXPECT_EQ(reasonFor(*outcome->failure, ""), Reason::NoTemporaryFolder)
        << outcome->failure->words;
    EXPECT_EQ(outcome->failure->step, archive::Step::Starting);
}

// A home folder that cannot be written: Firefox would wait without end for it, in either
// mode; the job says so at once.
TEST_P(FirefoxFolders, AnUnwritableHomeIsNamedAtOnce) {
    const test::TempDir dir;
    archive::ArchiveOptions options;
    options.browser = browser();
    options.resultsFile = dir.path() / "tweetsSaved.txt";
    std::optional<archive::LinkOutcome> outcome;
    options.finished = [&](const archive::LinkOutcome& ended) { outcome = ended; };
    {
        // Not a folder, so that root cannot write it either.
        const test::EnvironmentSet unwritable("HOME", "/dev/null/home");
        try {
            archive::archiveTweets("http://tweets.test/jack/status/20", options);
        } catch (const archive::JobFailure&) {
            // told through finished
        }
    }
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->failure);
    EXPECT_EQ(reasonFor(*outcome->failure, ""), Reason::HomeNotWritable) << outcome->failure->words;
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
}

// The job names the site it could not reach: the user reads which one, in plain words.
TEST_P(ReasonsInBrowsers, TheOfflineReasonNamesTheArchive) {
    const test::TempDir dir;
    archive::ArchiveOptions options;
    options.browser = browser();
    options.archiveStartPage = std::string("http://") + kNowhere + "/";
    options.resultsFile = dir.path() / "tweetsSaved.txt";
    std::shared_ptr<webdriver::Session> session;
    options.sessionStarted = [&session](const auto& started) { session = started; };
    const std::string tweet = "http://tweets.test/jack/status/20";
    try {
        archive::archiveTweets(tweet, options);
        ADD_FAILURE() << "the job did not fail";
    } catch (const archive::JobFailure& error) {
        EXPECT_EQ(error.failure().site, kNowhere);
        EXPECT_EQ(error.failure().step, archive::Step::SubmittingLink);
        EXPECT_EQ(plainReason(error.failure(), tweet),
                  std::string(kNowhere) +
                      " could not be reached: no network, or the name does not resolve")
            << error.what();
    }
    if (session) session->deleteSession();
}

INSTANTIATE_TEST_SUITE_P(Browsers, ReasonsInBrowsers, ::testing::ValuesIn(fixture::kBrowserKinds),
                         fixture::browserTestName);
INSTANTIATE_TEST_SUITE_P(Firefox, FirefoxFolders,
                         ::testing::Values(fixture::BrowserKind::Firefox,
                                           fixture::BrowserKind::FirefoxAlone),
                         fixture::browserTestName);

}  // namespace
}  // namespace quillmarsh::ui
