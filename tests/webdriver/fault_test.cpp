// Faults a real remote end cannot show, against fake_remote_end.py.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "fixture/fixture.h"
#include "testing/chromedriver.h"
#include "testing/environment_set.h"
#include "testing/eventually.h"
#include "testing/files.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"
#include "webdriver/process/launcher.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {
namespace {

using namespace std::chrono_literals;

const std::string kFake = fixture::sourcePath("tests/webdriver/fake_remote_end.py").string();

Browser fake(const std::string& mode, DriverKind kind = test::kChromedriver) {
    Browser browser;
    browser.driverExecutable = kFake;
    browser.driver = kind;
    browser.driverArgs = {"--mode=" + mode};
    browser.capabilities = {{"browserName", "fake"}};
    // Hang bounds: a Python remote end starts slowly on a loaded machine.
    browser.bounds.connect = 30s;
    browser.bounds.total = 60s;
    browser.bounds.ready = 60s;
    return browser;
}

std::filesystem::path markerPath(const char* what) {
    auto marker = std::filesystem::temp_directory_path() /
                  ("quillmarsh-" + std::string(what) + "-" + std::to_string(getpid()));
    std::filesystem::remove(marker);
    return marker;
}

// Ended members that nobody has collected (orphans, whose subreaper this process is)
// do not count.
bool groupAlive(long group) {
    const auto living = test::livingProcesses();
    return std::any_of(living.begin(), living.end(),
                       [&](const test::ProcessEntry& p) { return p.group == group; });
}

// The most memory this process has held at once, from VmHWM.
std::size_t peakResidentBytes() {
    const std::string status = test::procFile(getpid(), "status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
}

struct Fault {
    const char* name;
    Browser browser;
    Error::Kind kind;
    Error::Transport transport;                  // why there was no answer, None for other kinds
    std::string describes;                       // the whole description, as a regular expression
    LaunchFailure launch = LaunchFailure::None;  // checked when not None
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

class FaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTest, EndsWithAClearErrorAndNothingLeft) {
    const Fault& f = GetParam();
    const auto before = fixture::survivingRemoteEndProcesses();
    try {
        Session::start(f.browser);
        FAIL() << "the session started";
    } catch (const Error& error) {
        const std::string what = error.what();
        EXPECT_EQ(error.kind(), f.kind) << what;
        EXPECT_EQ(error.details().transport, f.transport) << what;
        EXPECT_TRUE(std::regex_match(what, std::regex(f.describes))) << what;
        EXPECT_LE(what.size(), 1000u);
        if (f.launch != LaunchFailure::None) {
            EXPECT_EQ(error.details().launch, f.launch) << what;
        }
        // However much was sent, the error keeps only its start.
        EXPECT_LE(error.details().body.size(), kKeptBytes);
    }
    // A 256 MiB answer read whole would be well beyond this, once for each copy, and
    // so would five million values parsed.
    EXPECT_LT(peakResidentBytes(), 400u << 20);
    // Whatever was started for the attempt has been stopped with it.
    std::vector<std::string> left = fixture::survivingRemoteEndProcesses();
    std::erase_if(left, [&](const std::string& process) {
        return std::find(before.begin(), before.end(), process) != before.end();
    });
    EXPECT_EQ(left, std::vector<std::string>{});
}

Browser withReadyBound(Browser browser, std::chrono::milliseconds bound) {
    browser.bounds.ready = bound;
    return browser;
}

// The product's bound is 330 s; a short one takes the same code path.
Browser withTotalBound(Browser browser, std::chrono::milliseconds bound) {
    browser.bounds.total = bound;
    return browser;
}

const std::string kFakeFirefox =
    fixture::sourcePath("tests/webdriver/fake_bidi_firefox.py").string();

// Firefox alone, no geckodriver to be found, as a Firefox that misbehaves in `mode`.
Browser fakeFirefox(const std::string& mode, std::chrono::milliseconds total = 60s) {
    Browser browser = Browser::firefox();
    browser.driverExecutable = "quillmarsh-no-such-driver";
    browser.firefoxExecutable = kFakeFirefox;
    browser.capabilities = {{"browserName", "firefox"},
                            {"moz:firefoxOptions", {{"args", {"--mode=" + mode}}}}};
    browser.bounds.connect = 30s;
    browser.bounds.ready = 60s;
    browser.bounds.total = total;
    return browser;
}

const std::string kNoAnswerToSessionNew =
    R"(New Session: ws://127\.0\.0\.1:\d+/session gave no answer to session\.new within 3 s)";

// kFake as a regular expression.
const std::string kFakePattern =
    std::regex_replace(kFake, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
const std::string kNewSessionPost = R"(New Session: POST http://127\.0\.0\.1:\d+/session)";
const std::string kNewSessionNoAnswer = kNewSessionPost + " got no answer: ";
const std::string kTakenWords =
    "; another program on this computer took the browser first, and it was ended";

const Fault kFaults[] = {
    {"never_answers", withTotalBound(fake("hang"), 2s), Error::Kind::Transport,
     Error::Transport::TimedOut,
     kNewSessionNoAnswer + "no (connection|whole answer) within [0-9]+ ms"},
    {"refuses", fake("refuse"), Error::Kind::Transport, Error::Transport::Refused,
     kNewSessionNoAnswer + "could not connect: .+"},
    {"answers_html", fake("html"), Error::Kind::NotJson, Error::Transport::None,
     R"(New Session: the remote end answered HTTP 502 \(text/html\) with a body that is not JSON: )"
     R"(<html><body><h1>502 Bad Gateway</h1></body></html>)"},
    {"dies_during_new_session", fake("die"), Error::Kind::Transport, Error::Transport::Reset,
     kNewSessionNoAnswer + ".+"},
    {"exits_before_ready", fake("exit-early"), Error::Kind::Launch, Error::Transport::None,
     "the WebDriver server " + kFakePattern +
         R"( exited before it was ready \(exit status 3\); its last output: )"
         "fake: cannot open the profile \\| fake: giving up"},
    {"never_ready", withReadyBound(fake("never-ready"), 1500ms), Error::Kind::Launch,
     Error::Transport::None,
     "the WebDriver server " + kFakePattern +
         R"( was not ready within 1\.5 s; its last output: \(none\))"},
    // Something answers on the port, but geckodriver never said it listens there.
    {"gecko_unannounced", withReadyBound(fake("unannounced", DriverKind::Gecko), 1500ms),
     Error::Kind::Launch, Error::Transport::None,
     "the WebDriver server " + kFakePattern +
         R"( was not ready within 1\.5 s; its last output: \(none\))"},
    // Through the product's own bounds: 16 MiB an answer, 64 levels deep, 100000 values.
    {"answers_100000_deep", fake("deep"), Error::Kind::TooDeep, Error::Transport::None,
     R"(New Session: the remote end answered HTTP 200 \(application/json; charset=utf-8\) with )"
     R"(JSON nested deeper than 64 levels, the most the client reads: \{"value":\[{111}\.\.\.)"},
    {"answers_5_million_values", fake("many"), Error::Kind::TooLarge, Error::Transport::None,
     R"(New Session: the remote end answered HTTP 200 \(application/json; charset=utf-8\) with )"
     R"(JSON of more than 100000 values, the most the client reads: \{"value":\[(\{\},){36}\{\}\.\.\.)"},
    {"answers_256_mib_declared", fake("huge"), Error::Kind::TooLarge, Error::Transport::None,
     kNewSessionPost + ": the answer is larger than 16 MiB, the most the client reads"},
    {"answers_256_mib_streamed", fake("huge-streamed"), Error::Kind::TooLarge,
     Error::Transport::None,
     kNewSessionPost + ": the answer is larger than 16 MiB, the most the client reads"},
    // Over WebDriver BiDi: a frame's announced length is held against the bound at its
    // header, long before the 60 s bound on the answer; and a peer that sends only events
    // is bounded as one that sends nothing.
    {"bidi_announces_a_2_62_byte_frame", fakeFirefox("huge-frame"), Error::Kind::TooLarge,
     Error::Transport::None,
     R"(New Session: ws://127\.0\.0\.1:\d+/session: a message is larger than the most the )"
     R"(client reads)"},
    // A session someone else took first, in geckodriver's words and in Firefox's: told as such,
    // and the remote end stopped at once (nothing left).
    {"geckodriver_has_a_session_already", fake("taken", DriverKind::Gecko), Error::Kind::Launch,
     Error::Transport::None,
     R"(New Session: session not created \(Session is already started\))" + kTakenWords,
     LaunchFailure::Taken},
    {"firefox_alone_has_a_session_already", fakeFirefox("taken"), Error::Kind::Launch,
     Error::Transport::None,
     R"(New Session: session not created \(Maximum number of active sessions\))" + kTakenWords,
     LaunchFailure::Taken},
    {"bidi_sends_nothing", fakeFirefox("silent", 3s), Error::Kind::Transport,
     Error::Transport::TimedOut, kNoAnswerToSessionNew},
    {"bidi_sends_only_events", fakeFirefox("events", 3s), Error::Kind::Transport,
     Error::Transport::TimedOut, kNoAnswerToSessionNew},
    {"missing_on_path",
     [] {
         Browser b = fake("ok");
         b.driverExecutable = "quillmarsh-no-such-driver";
         return b;
     }(),
     Error::Kind::Launch, Error::Transport::None,
     "cannot start the WebDriver server: quillmarsh-no-such-driver was not found on PATH"},
    // Firefox alone stands in for a geckodriver that is not there; only both missing fail.
    {"geckodriver_and_firefox_missing",
     [] {
         Browser b = Browser::firefox();
         b.driverExecutable = "quillmarsh-no-such-driver";
         b.firefoxExecutable = "quillmarsh-no-such-firefox";
         return b;
     }(),
     Error::Kind::Launch, Error::Transport::None,
     "cannot start the WebDriver server: neither quillmarsh-no-such-driver nor Firefox was "
     "found on PATH"},
    {"firefox_alone_exits_at_once",
     [] {
         Browser b = Browser::firefox();
         b.driverExecutable = "quillmarsh-no-such-driver";
         b.firefoxExecutable = "/bin/false";
         b.bounds.ready = std::chrono::milliseconds(20'000);
         return b;
     }(),
     Error::Kind::Launch, Error::Transport::None,
     R"(the WebDriver server /bin/false exited before it was ready \(exit status 1\); its last )"
     R"(output: \(none\))"},
    {"missing_path",
     [] {
         Browser b = fake("ok");
         b.driverExecutable = "/nonexistent/chromedriver";
         return b;
     }(),
     Error::Kind::Launch, Error::Transport::None,
     "cannot start the WebDriver server: /nonexistent/chromedriver does not exist or is not "
     "executable"},
};

INSTANTIATE_TEST_SUITE_P(Fake, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FakeRemoteEndTest, SessionAgainstBothPortStylesAndDeleteStopsIt) {
    for (DriverKind kind : {test::kChromedriver, DriverKind::Gecko}) {
        auto session = Session::start(fake("ok", kind));
        EXPECT_EQ(session->id(), "fake-session");
        EXPECT_EQ(session->status()["message"], "fake ready");
        const long group = session->remoteEnd()->processId();
        EXPECT_TRUE(groupAlive(group));
        // What the checks for leftovers look for: the driver, here alone in its group.
        const std::vector<std::string> running = fixture::survivingRemoteEndProcesses();
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0].rfind(std::to_string(group) + " (", 0), 0u) << running[0];
        session->deleteSession();
        EXPECT_FALSE(groupAlive(group));
        EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
    }
}

TEST(FakeRemoteEndTest, RetriesWhenThePortIsTaken) {
    // geckodriver's port is ours to choose; chromedriver's port 0 can still collide on IPv4.
    for (DriverKind kind : {DriverKind::Gecko, test::kChromedriver}) {
        auto marker = std::filesystem::temp_directory_path() /
                      ("quillmarsh-in-use-" + std::to_string(getpid()));
        std::filesystem::remove(marker);
        Browser browser = fake("in-use-once", kind);
        browser.driverArgs.push_back("--marker=" + marker.string());
        auto session = Session::start(browser);
        // Two drivers were started, and the first failed.
        EXPECT_EQ(test::readFile(marker), "port taken\nserving\n");
        EXPECT_EQ(session->status()["ready"], true);
        session->deleteSession();
        std::filesystem::remove(marker);
    }
}

TEST(FakeRemoteEndTest, IdsWithUrlCharactersAddressTheirOwnEndpoints) {
    const auto marker = markerPath("odd-ids");
    Browser browser = fake("odd-ids");
    browser.driverArgs.push_back("--marker=" + marker.string());
    auto session = Session::start(browser);
    EXPECT_EQ(session->id(), "odd/../../status?x=1#top 50% \u00e9");
    // Taken as they are, these ids would reach /status, a query or nothing at all.
    EXPECT_EQ(session->currentUrl(), "http://odd.test/");
    Element element = session->findElementById("odd");
    EXPECT_EQ(element.id(), "el/../text?#%2F");
    EXPECT_EQ(element.text(), "odd text");
    session->deleteSession();
    EXPECT_TRUE(std::filesystem::exists(marker));  // Delete Session reached the session
    std::filesystem::remove(marker);
}

TEST(FakeRemoteEndTest, ShutdownAllStopsWhatIsStillOpen) {
    auto first = Session::start(fake("ok"));
    auto second = Session::start(fake("ok", DriverKind::Gecko));
    const long groups[] = {first->remoteEnd()->processId(), second->remoteEnd()->processId()};
    shutdownAll();
    for (long group : groups) EXPECT_FALSE(groupAlive(group)) << group;
}

// The bound holds to the byte, whether the answer says its length first or not.
TEST(AnswerBoundTest, ReadsUpToTheBoundAndNoMore) {
    auto session = Session::start(fake("ok"));
    const std::size_t bound = Bounds{}.answerBytes;
    struct Row {
        std::size_t size;
        const char* style;
        bool read;
    };
    const Row rows[] = {
        {bound, "", true},      {bound, "/chunked", true},
        {bound + 1, "", false}, {bound + 1, "/chunked", false},
        {0, "", true},
    };
    HttpTransport transport;
    for (const Row& row : rows) {
        const std::string url =
            session->remoteEnd()->url() + "/bytes/" + std::to_string(row.size) + row.style;
        SCOPED_TRACE(url);
        try {
            const HttpResponse response = transport.send(Method::Get, url, "");
            EXPECT_TRUE(row.read);
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body.size(), row.size);
        } catch (const Error& error) {
            EXPECT_FALSE(row.read) << error.what();
            EXPECT_EQ(error.kind(), Error::Kind::TooLarge);
            EXPECT_EQ(
                std::string(error.what()),
                "GET " + url + ": the answer is larger than 16 MiB, the most the client reads");
            EXPECT_LE(error.details().body.size(), kKeptBytes);
        }
    }
    // The connection that was cut off does not spoil the next request.
    EXPECT_EQ(session->status()["ready"], true);
    session->deleteSession();
}

bool appears(const std::filesystem::path& file) {
    return test::eventually([&] { return std::filesystem::exists(file); }, 60s, 50ms);
}

// A kept connection that the remote end has closed while idle is replaced before the
// next request; a request that has gone out is never sent a second time.
TEST(KeptConnectionTest, ReplacedWhenClosedWhileIdleAndNothingSentTwice) {
    const auto marker = markerPath("kept");
    Browser browser = fake("ok");
    browser.driverArgs.push_back("--marker=" + marker.string());
    auto session = Session::start(browser);
    const std::string url = session->remoteEnd()->url();
    HttpTransport transport;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(transport.send(Method::Get, url + "/closes", "").status, 200);
        ASSERT_TRUE(appears(marker));
        std::filesystem::remove(marker);
        EXPECT_EQ(transport.send(Method::Get, url + "/status", "").status, 200) << round;
    }
    // Asked on the connection kept from the Status above, and hung up on.
    try {
        transport.send(Method::Post, url + "/drops", "{}");
        ADD_FAILURE() << "a dropped request was answered";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::Transport) << error.what();
        EXPECT_EQ(error.details().transport, Error::Transport::Reset) << error.what();
    }
    EXPECT_EQ(test::readFile(marker), "asked\n");
    EXPECT_EQ(transport.send(Method::Get, url + "/status", "").status, 200);
    session->deleteSession();
    std::filesystem::remove(marker);
}

TEST(ShutdownAllTest, ASecondCallWaitsUntilTheFirstHasEndedEverything) {
    // As at logout: the window has closed and its shutdownAll is ending the
    // browsers when the termination request's shutdownAll comes.
    const auto marker = markerPath("deleting");
    Browser browser = fake("slow-browser");
    browser.driverArgs.push_back("--marker=" + marker.string());
    Session::start(browser);  // left open, as a job leaves its session
    std::thread first([] { shutdownAll(); });
    const bool firstUnderWay = appears(marker);  // Delete Session has reached the driver
    shutdownAll();
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
    first.join();
    EXPECT_TRUE(firstUnderWay);
    std::filesystem::remove(marker);
}

TEST(ShutdownAllTest, EndsARemoteEndLaunchedWhileItRuns) {
    // The second driver starts while the first is being ended, which takes 5 s.
    const auto marker = markerPath("deleting-launch");
    Browser slow = fake("slow-browser");
    slow.driverArgs.push_back("--marker=" + marker.string());
    slow.driverArgs.push_back("--linger=5");
    Session::start(slow);
    std::thread ending([] { shutdownAll(); });
    ASSERT_TRUE(appears(marker));
    try {
        Session::start(fake("ok"));
    } catch (const Error& error) {
        // Ended before it was ready: as good an outcome, if nothing is left.
        EXPECT_EQ(error.kind(), Error::Kind::Launch) << error.what();
    }
    ending.join();
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
    std::filesystem::remove(marker);
}

// Whatever the transport says once shutdownAll has ended a session, or while it
// ends one, the failure names the cause.
TEST(ShutdownAllTest, FailuresItCausesSayTheProgramWasAskedToStop) {
    {
        // A session left open, as a job leaves it, asked once it has been ended.
        auto session = Session::start(fake("ok"));
        shutdownAll();
        try {
            session->status();
            ADD_FAILURE() << "an ended session answered";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), kAskedToStop);
        }
    }
    {
        // A New Session that the remote end never answers, ended while it waits.
        std::string failure;
        std::thread asking([&] {
            try {
                Session::start(fake("hang"));
                failure = "the session started";
            } catch (const Error& error) {
                failure = error.what();
            }
        });
        const bool launched =
            test::eventually([] { return !fixture::survivingRemoteEndProcesses().empty(); }, 60s);
        shutdownAll();
        asking.join();
        EXPECT_TRUE(launched);
        EXPECT_EQ(failure, kAskedToStop);
    }
    // A session asked for afterwards has its own words again.
    try {
        Session::start(fake("refuse"))->status();
        ADD_FAILURE() << "a refusing remote end answered";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("could not connect"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
}

// The driver's output comes through a pipe, not a file in TMPDIR: a TMPDIR that is not
// there does not stop a driver.
TEST(FakeRemoteEndTest, ADriverNeedsNoTmpdir) {
    std::string failure;
    {
        const test::EnvironmentSet unusable("TMPDIR", "/nonexistent/quillmarsh-tmp");
        try {
            Session::start(fake("ok"))->deleteSession();
        } catch (const Error& error) {
            failure = error.what();
        }
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
}

// Only the output's tail is kept: a driver that writes without end fills neither TMPDIR
// nor this process's memory.
TEST(FakeRemoteEndTest, OutputWithoutEndFillsNeitherTmpdirNorMemory) {
    const test::TempDir tmp;
    const auto marker = markerPath("chatty");
    Browser browser = fake("chatty");
    browser.driverArgs.push_back("--marker=" + marker.string());
    std::shared_ptr<Session> session;
    {
        const test::EnvironmentSet own("TMPDIR", tmp.path().string());
        session = Session::start(browser);
    }
    // It has written 256 MiB by now, and goes on.
    ASSERT_TRUE(appears(marker));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    // Nor is it held in a file that has been unlinked there.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(fd.path(), unreadable).string();
        EXPECT_FALSE(target.starts_with(tmp.path().string())) << target;
    }
    EXPECT_LT(peakResidentBytes(), 400u << 20);
    session->deleteSession();
    session.reset();
    std::filesystem::remove(marker);
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
}

TEST(FakeRemoteEndTest, ADriverThatLeavesItsGroupDoesNotHoldUpItsStop) {
    const auto marker = markerPath("escaped");
    Browser browser = fake("escape");
    browser.driverArgs.push_back("--marker=" + marker.string());
    auto session = Session::start(browser);
    ASSERT_TRUE(appears(marker));
    std::ifstream in(marker);
    long escaped = 0;
    in >> escaped;
    ASSERT_GT(escaped, 0);
    struct Ender {
        long pid;
        ~Ender() { kill(static_cast<pid_t>(pid), SIGKILL); }
    } ender{escaped};
    session->deleteSession();
    EXPECT_EQ(fixture::survivingRemoteEndProcesses(), std::vector<std::string>{});
    // Beyond its group, the escaped process is the supervising parent's to end.
    EXPECT_EQ(kill(static_cast<pid_t>(escaped), 0), 0);
    std::filesystem::remove(marker);
}

TEST(FindExecutableTest, SearchesPath) {
    EXPECT_EQ(findExecutable("sh").empty(), false);
    EXPECT_EQ(findExecutable("quillmarsh-no-such-driver"), "");
    EXPECT_EQ(findExecutable(kFake), kFake);
    EXPECT_EQ(findExecutable(""), "");
}

}  // namespace
}  // namespace quillmarsh::webdriver
