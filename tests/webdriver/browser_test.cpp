// Every operation against each real browser through its driver, on fixture pages: Debian's
// Chromium through chromedriver, and Firefox ESR through the tests' geckodriver over Marionette.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "testing/processes.h"
#include "webdriver/endpoints.h"
#include "webdriver/process/launcher.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {
namespace {

// Drives real browsers through the session interface, once for each browser kind. One fixture
// server is started for the whole suite and shared by its tests, while each test gets a session of
// its own, opened in SetUp and deleted in TearDown, which then checks that no driver or browser
// process is left. A typical test navigates to a fixture page, acts on it, and compares text,
// address or error code; where a browser works asynchronously, it polls. Some tests open further
// sessions through the same start function.
class BrowserTest : public ::testing::TestWithParam<fixture::BrowserKind> {
protected:
    static void SetUpTestSuite() {
        server_ =
            std::make_unique<fixture::FixtureServer>(fixture::sourcePath("tests/webdriver/pages"));
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override { session_ = startSession(); }
    void TearDown() override {
        // Null when the session could not be started, or when the shutdown test has let go of it.
        if (!session_) return;
        session_->deleteSession();
        // Delete Session returns once the driver and its browser are gone.
        EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
    }

    // Each call starts another session, and tests call it from several threads at once, so it
    // touches no member that belongs to a single test.
    static std::shared_ptr<Session> startSession() {
        Browser browser = fixture::browserFor(GetParam(), *server_, {"tweets.test", "other.test"});
        // Six at once on two cores take a while, Firefoxes longer.
        browser.bounds.ready = std::chrono::seconds(firefox() ? 120 : 60);
        return Session::start(browser);
    }
    static bool firefox() { return fixture::isFirefox(GetParam()); }
    static std::string page(std::string_view path) { return server_->url("127.0.0.1", path); }

    static std::unique_ptr<fixture::FixtureServer> server_;
    std::shared_ptr<Session> session_;
};

std::unique_ptr<fixture::FixtureServer> BrowserTest::server_;

TEST_P(BrowserTest, StatusAnswers) {
    nlohmann::json status = session_->status();
    ASSERT_TRUE(status.contains("ready"));
    // Only the type is checked, because a driver that already holds a session may answer either
    // way.
    EXPECT_TRUE(status["ready"].is_boolean());
}

// The drivers' ids hold only characters a path segment takes as they are.
TEST_P(BrowserTest, ItsIdsGoIntoPathsUnchanged) {
    // The first check limits the characters, the second shows that building a path leaves such an
    // id as it is. Together they would reveal a driver whose ids need escaping.
    EXPECT_TRUE(std::regex_match(session_->id(), std::regex("[0-9A-Za-z._-]+"))) << session_->id();
    EXPECT_EQ(endpointPath(Command::DeleteSession, session_->id()), "/session/" + session_->id());
    session_->navigateTo(page("/form.html"));
    const std::string element = session_->findElementById("url").id();
    EXPECT_TRUE(std::regex_match(element, std::regex("[0-9A-Za-z._-]+"))) << element;
    EXPECT_EQ(endpointPath(Command::ElementClick, session_->id(), element),
              "/session/" + session_->id() + "/element/" + element + "/click");
}

TEST_P(BrowserTest, NavigateToThenCurrentUrl) {
    session_->navigateTo(page("/form.html"));
    EXPECT_EQ(session_->currentUrl(), page("/form.html"));
    session_->navigateTo(page("/next.html"));
    EXPECT_EQ(session_->currentUrl(), page("/next.html"));
}

TEST_P(BrowserTest, SendKeysTypesAfterExistingTextAndClickSubmits) {
    session_->navigateTo(page("/form.html"));
    // The address expected below starts its value with "pre", the text already in the field, so
    // typing has to append and not replace. In the query ":" becomes %3A, "/" becomes %2F and the
    // blank becomes "+".
    session_->findElementById("url").sendKeys("https://x.test/a b");
    session_->findElementByXPath("//input[@type='submit' and @value='save']").click();
    // The click may return before the submission's navigation has begun (a busy machine
    // shows it), so the form's page may still be current for a moment.
    const std::string submitted = page("/next.html?url=prehttps%3A%2F%2Fx.test%2Fa+b");
    std::string current;
    // Each poll stores the address it saw, so a timeout reports the last one.
    EXPECT_TRUE(test::eventually(
        [&] {
            current = session_->currentUrl();
            return current == submitted;
        },
        std::chrono::seconds(60)))
        << current;
    EXPECT_EQ(session_->findElement(Using::Css, "#where").text(), "next page");
}

TEST_P(BrowserTest, TextComesBackAsCharacters) {
    session_->navigateTo(page("/form.html"));
    // The last two bytes are one letter, e with an acute accent, in UTF-8. Markup characters must
    // arrive as plain characters, not as entities.
    EXPECT_EQ(session_->findElementById("escaped").text(), "a <b> & \"q\" \xC3\xA9");
}

TEST_P(BrowserTest, FindsIdsThatNeedEscaping) {
    session_->navigateTo(page("/form.html"));
    struct Row {
        const char* id;
        const char* text;
    };
    // Written bare after "#" in a CSS selector, none of these would name its id: an identifier
    // cannot start with a digit or with a dash and a digit, and blanks, dots, colons, hashes and
    // quotes end it or mean something else.
    const Row rows[] = {{"1 a.b", "digit and blanks"},
                        {"x:y", "colon"},
                        {"-9", "dash digit"},
                        {"#hash", "hash"},
                        {"quote'\"", "quotes"}};
    for (const auto& row : rows)
        EXPECT_EQ(session_->findElementById(row.id).text(), row.text) << row.id;
}

TEST_P(BrowserTest, MissingElementIsNoSuchElementAtOnce) {
    session_->navigateTo(page("/form.html"));
    // The whole message, but for the browser's version: chromedriver repeats the request,
    // Marionette names the selector.
    struct Row {
        Using using_;
        const char* selector;
        // These two are regular expressions, not plain text, for the part that differs between the
        // browsers; that is why brackets and bars are escaped in them.
        const char* chromium;
        const char* firefox;
    };
    const Row rows[] = {
        {Using::XPath, "//span[@class='nowhere']",
         R"(\{"method":"xpath","selector":"//span\[@class='nowhere'\]"\} \| \(Session info: chrome=[0-9.]+\))",
         R"(//span\[@class='nowhere'\])"},
        {Using::Css, "#nowhere",
         R"(\{"method":"css selector","selector":"#nowhere"\} \| \(Session info: chrome=[0-9.]+\))",
         "#nowhere"},
    };
    for (const auto& row : rows) {
        try {
            session_->findElement(row.using_, row.selector);
            ADD_FAILURE() << row.selector << " was found";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCode(), ErrorCode::NoSuchElement) << error.what();
            // The fixed start, the browser's own part and a closing bracket must cover the whole
            // message. For "#nowhere" in Firefox that is: Find Element: no such element (Unable to
            // locate element: #nowhere).
            const std::regex whole(
                std::string(R"(Find Element: no such element \(Unable to locate element: )") +
                (firefox() ? row.firefox : row.chromium) + R"(\))");
            EXPECT_TRUE(std::regex_match(error.what(), whole)) << error.what();
        }
    }
}

TEST_P(BrowserTest, InvalidXPathIsInvalidSelector) {
    session_->navigateTo(page("/form.html"));
    try {
        // The unclosed bracket makes the expression itself unreadable, which must be told apart
        // from a valid one that matches nothing.
        session_->findElementByXPath("//div[");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.errorCode(), ErrorCode::InvalidSelector) << error.what();
    }
}

// A click the element cannot take fails with the standard's kind, naming what covers it,
// and the page stays where it was.
TEST_P(BrowserTest, AClickTheElementCannotTakeFailsWithTheStandardsKind) {
    struct Row {
        const char* page;
        const char* id;
        ErrorCode code;
        const char* words;  // in the description, whichever the browser
    };
    const Row rows[] = {
        {"/covered.html", "more", ErrorCode::ElementClickIntercepted, "id=\"cover\""},
        {"/clicks.html", "hidden", ErrorCode::ElementNotInteractable, ""},
        {"/clicks.html", "zero", ErrorCode::ElementNotInteractable, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        session_->navigateTo(page(row.page));
        try {
            session_->findElementById(row.id).click();
            ADD_FAILURE() << "the click went through";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCode(), row.code) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.words), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("[object Object]"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(session_->currentUrl(), page(row.page));
    }
}

TEST_P(BrowserTest, NewWindowIsListedSecondAndClosingTheFirstLeavesIt) {
    session_->navigateTo(page("/opener.html"));
    // Taken before the click, so that the opener's handle can be recognised in the longer list
    // afterwards.
    const auto first = session_->windowHandles();
    ASSERT_EQ(first.size(), 1u);
    session_->findElementById("open").click();
    std::vector<std::string> handles;
    // window.open is asynchronous; the bound is for a hang only.
    test::eventually(
        [&] {
            handles = session_->windowHandles();
            return handles.size() >= 2;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
    // The poll's result is not looked at; this check reports a window that never came, and also
    // one too many, before the handles are indexed.
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(handles[0], first[0]);

    // Closing acts on the current window, so the opener is selected explicitly. The call returns
    // the handles that remain, here the popup's alone.
    session_->switchToWindow(handles[0]);
    EXPECT_EQ(session_->closeWindow(), std::vector<std::string>{handles[1]});
    const auto left = session_->windowHandles();
    ASSERT_EQ(left, std::vector<std::string>{handles[1]});
    // Closing a window does not move the session to another one, so the popup has to be selected
    // before its address can be read.
    session_->switchToWindow(left[0]);
    EXPECT_EQ(session_->currentUrl(), page("/popup.html"));
    EXPECT_EQ(session_->findElementByXPath("//code[@class='EmbedCode-code']").text(),
              "<blockquote>embed</blockquote>");
}

TEST_P(BrowserTest, SwitchToAClosedWindowIsNoSuchWindow) {
    session_->navigateTo(page("/form.html"));
    try {
        session_->switchToWindow("no-such-handle");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.errorCode(), ErrorCode::NoSuchWindow) << error.what();
    }
}

TEST_P(BrowserTest, ClosingTheOnlyWindowEndsTheSession) {
    session_->navigateTo(page("/form.html"));
    // An empty list means that no window is left, and with the last window the session ends: the
    // next command must be refused for its session id, not for a missing window.
    EXPECT_TRUE(session_->closeWindow().empty());
    try {
        session_->currentUrl();
        FAIL() << "the session outlived its last window";
    } catch (const Error& error) {
        EXPECT_EQ(error.errorCode(), ErrorCode::InvalidSessionId) << error.what();
    }
}

TEST_P(BrowserTest, FixtureSitesChosenByHost) {
    struct Row {
        std::string url;
        const char* text;
    };
    // Mapped hosts reach the server on the default port too.
    const Row rows[] = {{"http://tweets.test/index.html", "tweets site"},
                        {server_->url("tweets.test", "/index.html"), "tweets site"},
                        {"http://other.test/", "default site"},
                        {page("/index.html"), "default site"}};
    for (const auto& row : rows) {
        session_->navigateTo(row.url);
        EXPECT_EQ(session_->findElementById("site").text(), row.text) << row.url;
    }
}

TEST_P(BrowserTest, SixSessionsAtOnce) {
    // Sized before the threads start, so each thread writes only the elements at its own index and
    // no lock is needed.
    std::vector<std::string> texts(6);
    std::vector<std::string> failures(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 6; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            try {
                auto session = startSession();
                session->navigateTo(page("/form.html"));
                texts[i] = session->findElementById("escaped").text();
                session->deleteSession();
            } catch (const std::exception& error) {
                // An exception that left the thread function would end the whole process, so its
                // text is kept and compared after the join.
                failures[i] = error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(failures[i], "");
        EXPECT_EQ(texts[i], "a <b> & \"q\" \xC3\xA9");
    }
}

TEST_P(BrowserTest, ShutdownAllReturnsOnceNothingOfTheGroupsRuns) {
    // Sessions left open, as the jobs leave them, on drivers of their own.
    std::vector<std::thread> starters;
    std::vector<std::string> failures(3);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        starters.emplace_back([&, i] {
            try {
                // The returned pointer is dropped at the end of this statement without
                // deleteSession, which leaves the cleaning up to shutdownAll.
                startSession()->navigateTo(page("/form.html"));
            } catch (const std::exception& error) {
                failures[i] = error.what();
            }
        });
    }
    for (auto& starter : starters) starter.join();
    // All three starts must have succeeded, or the final check could pass with nothing to shut
    // down.
    EXPECT_EQ(failures, std::vector<std::string>(3));
    // Let go of here so that TearDown returns early instead of deleting a session whose driver has
    // been shut down.
    session_.reset();
    shutdownAll();
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
}

// The window blocks the termination signals in every thread, for one thread to wait for them;
// a driver or browser that kept that mask would let its TERM do nothing, and every ending
// would wait out the grace before a KILL.
TEST_P(BrowserTest, DriversAndBrowsersStartWithNoSignalBlocked) {
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, sig);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &ending, &before), 0);
    std::shared_ptr<Session> blocked;
    try {
        blocked = startSession();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    blocked->navigateTo(page("/form.html"));

    // The remote end leads its group: the driver and the browser it starts, or Firefox alone.
    const auto group = static_cast<pid_t>(blocked->remoteEnd()->processId());
    std::vector<std::string> masks;
    std::size_t seen = 0;
    const auto blockedNow = [&] {
        masks.clear();
        seen = 0;
        for (const test::ProcessEntry& p : test::livingProcesses()) {
            if (p.group != group || p.ended()) continue;
            ++seen;
            const std::string status = test::procFile(p.pid, "status");
            const auto at = status.find("\nSigBlk:\t");
            if (at == std::string::npos) continue;  // it has just ended
            const std::string mask = status.substr(at + 9, status.find('\n', at + 9) - at - 9);
            // Those four (SIGHUP 1, SIGINT 2, SIGQUIT 3, SIGTERM 15) are what a start would
            // have left; other bits are the browser's own.
            const unsigned long long bits = std::stoull(mask, nullptr, 16);
            constexpr unsigned long long kEnding =
                (1ULL << 0) | (1ULL << 1) | (1ULL << 2) | (1ULL << 14);
            if ((bits & kEnding) != 0) masks.push_back(p.name + " " + mask);
        }
        return masks.empty();
    };
    // A browser blocks every signal for a moment of its own now and then (Chromium as it
    // forks its helpers); an inherited mask stays.
    EXPECT_TRUE(test::eventually(blockedNow, std::chrono::seconds(10)));
    // Firefox alone is its group; a driver's holds its browser too.
    EXPECT_GE(seen, GetParam() == fixture::BrowserKind::FirefoxAlone ? 1u : 2u);
    EXPECT_EQ(masks, std::vector<std::string>{});
    blocked->deleteSession();
}

// Each Firefox has a temporary folder of its own, inside what its session owns, gone with it:
// Firefox holds a lock in its temporary folder while it starts, and Firefoxes that shared one
// would start one after another.
class FirefoxTemporaryFolder : public BrowserTest {};

// The TMPDIR in the environment of each process named `name` in `group`.
std::set<std::string> temporaryFoldersOf(pid_t group, std::string_view name) {
    std::set<std::string> folders;
    for (const test::ProcessEntry& p : test::livingProcesses()) {
        if (p.group != group || p.ended() || !p.name.starts_with(name)) continue;
        const std::string environ = test::procFile(p.pid, "environ");
        for (std::size_t at = 0; at < environ.size();) {
            const std::size_t end = std::min(environ.find('\0', at), environ.size());
            const std::string_view entry(environ.data() + at, end - at);
            if (entry.starts_with("TMPDIR=")) folders.emplace(entry.substr(7));
            at = end + 1;
        }
    }
    return folders;
}

TEST_P(FirefoxTemporaryFolder, EachFirefoxHasOneOfItsOwnThatGoesWithIt) {
    const std::shared_ptr<Session> other = startSession();
    std::vector<std::string> folders;
    for (const auto& session : {session_, other}) {
        const auto group = static_cast<pid_t>(session->remoteEnd()->processId());
        std::set<std::string> found;
        // Firefox's first process: Firefox alone is the group's leader, geckodriver starts it.
        ASSERT_TRUE(test::eventually(
            [&] {
                found = temporaryFoldersOf(group, "firefox");
                return !found.empty();
            },
            std::chrono::seconds(30)));
        ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
        folders.push_back(*found.begin());
        EXPECT_TRUE(std::filesystem::is_directory(folders.back())) << folders.back();
    }
    EXPECT_NE(folders[0], folders[1]);
    other->deleteSession();
    EXPECT_FALSE(std::filesystem::exists(folders[1])) << folders[1];
}

INSTANTIATE_TEST_SUITE_P(Firefox, FirefoxTemporaryFolder,
                         ::testing::Values(fixture::BrowserKind::Firefox,
                                           fixture::BrowserKind::FirefoxAlone),
                         fixture::browserTestName);

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserTest, ::testing::ValuesIn(fixture::kBrowserKinds),
                         fixture::browserTestName);

}  // namespace
}  // namespace quillmarsh::webdriver
