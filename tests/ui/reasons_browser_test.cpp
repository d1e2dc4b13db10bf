// The reasons table against the words the real remote ends give: Chromium through
// chromedriver, Firefox through geckodriver and Firefox alone over BiDi, each made to fail
// the ways a user meets. The tests have no network, so a made-up host shows what a lost
// connection or an unknown name gives. What each remote end said is printed for the record.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_job.h"
#include "archive/page_error.h"
#include "fixture/fixture.h"
#include "testing/temp_dir.h"
#include "ui/reasons.h"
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

struct Case {
    std::string what;
    std::function<void(webdriver::Session&)> fail;
    Reason reason;
    // A broken connection is not always told by Chromium: it may retry, or show its own
    // error page as the page, and the job's next lookup then misses its element. Firefox
    // tells its error page in both modes. When it is told, the reason must be the right one.
    bool mayNotFail = false;
};

TEST_P(ReasonsInBrowsers, EachFailureAUserMeetsHasItsReason) {
    const RefusingPort refusing;
    const int refused = refusing.port();
    ASSERT_NE(refused, 0);
    const ResettingServer resetting;
    ASSERT_NE(resetting.port(), 0);
    const std::vector<Case> cases{
        {"a host that does not resolve",
         [](webdriver::Session& s) { s.navigateTo(std::string("http://") + kNowhere + "/"); },
         Reason::Unreachable},
        {"a refused port",
         [refused](webdriver::Session& s) {
             s.navigateTo("http://127.0.0.1:" + std::to_string(refused) + "/");
         },
         Reason::Refused},
        {"a connection broken off",
         [&resetting](webdriver::Session& s) {
             s.navigateTo("http://127.0.0.1:" + std::to_string(resetting.port()) + "/");
         },
         Reason::Reset, true},
        {"a link without its scheme",
         [](webdriver::Session& s) { s.navigateTo("tweets.test/jack/status/20"); },
         Reason::NotAWebAddress},
        {"a page without the element",
         [](webdriver::Session& s) {
             s.navigateTo(server_->url("127.0.0.1", "/form.html"));
             s.findElementByXPath("//div[@aria-label=\"More\"]");
         },
         Reason::MissingElement},
    };
    // Each case on a session of its own, its first navigation, as each job's is: right after
    // an error page Firefox alone may answer the next navigation before its own page is there.
    for (const Case& c : cases) {
        const std::shared_ptr<webdriver::Session> session = webdriver::Session::start(browser());
        std::optional<std::string> words;
        try {
            c.fail(*session);
        } catch (const webdriver::Error& error) {
            words = error.what();
        }
        session->deleteSession();
        if (!words && c.mayNotFail && !fixture::isFirefox(GetParam())) {
            std::printf("%s, %s: no failure\n", fixture::browserName(GetParam()).c_str(),
                        c.what.c_str());
            continue;
        }
        ASSERT_TRUE(words.has_value()) << c.what << ": did not fail";
        std::printf("%s, %s: %s\n", fixture::browserName(GetParam()).c_str(), c.what.c_str(),
                    words->c_str());
        EXPECT_EQ(reasonFor(*words), c.reason) << c.what << ": " << *words;
    }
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
    try {
        archive::archiveTweets("http://tweets.test/jack/status/20", options);
        ADD_FAILURE() << "the job did not fail";
    } catch (const archive::PageError& error) {
        EXPECT_EQ(error.site(), kNowhere);
        EXPECT_EQ(plainReason(error.what(), error.site()),
                  std::string(kNowhere) +
                      " could not be reached: no network, or the name does not resolve")
            << error.what();
    }
    if (session) session->deleteSession();
}

INSTANTIATE_TEST_SUITE_P(Browsers, ReasonsInBrowsers, ::testing::ValuesIn(fixture::kBrowserKinds),
                         fixture::browserTestName);

}  // namespace
}  // namespace quillmarsh::ui
