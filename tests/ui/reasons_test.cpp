// Every failure a job can meet, as each remote end words it, and the plain words the user
// reads for it: chosen from the failure's values, so the same failure in another browser's
// words reads the same.
#include "ui/reasons.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/outcome.h"
#include "webdriver/response.h"

namespace quillmarsh::ui {
namespace {

using archive::Failure;
using archive::Step;
using webdriver::Error;

// A failure of the client at `step` on `site`, as the client builds it from an answer.
Failure w3c(Step step, const char* site, const char* command, const char* code,
            const std::string& message) {
    Failure failure;
    failure.step = step;
    failure.kind = Failure::Kind::Browser;
    // The error goes through the client's own w3cError, so a row carries the same kind of value
    // that a real answer leaves behind. The command, the W3C code and the message are kept as
    // three inputs because the expected reason turns on all of them: "timeout" from Navigate To is
    // TimedOut, while "timeout" from Element Click is NotAnswering.
    failure.browser = webdriver::w3cError(command, code, message);
    // An empty site stands for a link that has no host to name. The expected sentence then speaks
    // of "the page", as in the refused row that passes "".
    failure.site = site;
    // Read only after browser has been filled, since browser is an optional and dereferencing it
    // empty would be undefined. Taking the words from the stored error keeps the two from
    // disagreeing within a row.
    failure.words = failure.browser->what();
    return failure;
}

// A failure that does not come from a W3C error answer: one of the client's own, with a ready-made
// error where it has one and none for kinds such as NoWindow, NoHandle or ResultsFile. The site is
// left at its default, so the sentences expected for these rows name no site.
Failure ofKind(Step step, Failure::Kind kind, std::string words,
               std::optional<Error> browser = std::nullopt) {
    Failure failure;
    failure.step = step;
    failure.kind = kind;
    // Both parameters are taken by value, so the moves empty only this function's copies. A caller
    // may go on using the Error it passed in, and the rows do pass the same object's what() and
    // the object itself in one call.
    failure.browser = std::move(browser);
    failure.words = std::move(words);
    return failure;
}

// One failure with the reason and the exact sentence it must give. Rows are written as brace lists
// in member order, so a new member has to go at the end with a default, or every existing row
// shifts.
struct Row {
    // Only a label for the test output, telling whose wording the row holds. It is never handed to
    // the functions under test, so it cannot influence the expected reason.
    const char* remoteEnd;
    Failure failure;
    Reason reason;
    std::string words;
    const char* tweet = "https://x.com/jack/status/20";
};

// Shared by the rows for a missing network or an unknown name. It can be one constant because
// those rows all pass archive.today as the site; a row with another site needs its own sentence.
const char* const kUnreachable =
    "archive.today could not be reached: no network, or the name does not resolve";

// Builds the whole table anew for each caller, so the tests that walk it share no state. A failure
// added here is checked both for its reason and words and for being free of protocol text.
std::vector<Row> rows() {
    const Step submit = Step::SubmittingLink;
    const char* archive = "archive.today";
    // The launch errors below differ in their LaunchFailure value, and that value has to pick the
    // reason. Their texts name details, such as geckodriver and PATH here, that the expected
    // sentences do not repeat.
    Error launchMissing = Error::launch(webdriver::LaunchFailure::NotFound,
                                        "cannot start the WebDriver server: "
                                        "geckodriver was not found on PATH");
    // Expected to read the same as a New Session answered with "session not created": both are
    // BrowserNotStarted, since the user can tell nothing more from either.
    Error launchExited =
        Error::launch(webdriver::LaunchFailure::Exited,
                      "the WebDriver server geckodriver exited before it was ready");
    // The path and the system's error text stay out of the expected sentence, which names TMPDIR
    // instead, the setting the user can change.
    Error noTemporaryFolder =
        Error::launch(webdriver::LaunchFailure::NoTemporaryFolder,
                      "cannot make a Firefox profile in /nonexistent: No such file or directory");
    Error noHome = Error::launch(webdriver::LaunchFailure::HomeNotWritable,
                                 "cannot start Firefox: the home folder /x cannot be written");
    Error unguarded = Error::launch(webdriver::LaunchFailure::Unguarded,
                                    "cannot start geckodriver safely: its guard is missing");
    // The text holds "session not created" and "Maximum number of active sessions", which as a
    // plain W3C answer while starting means BrowserNotStarted. Here the value Taken must win over
    // those words and give BrowserTaken.
    Error taken = Error::launch(webdriver::LaunchFailure::Taken,
                                "New Session: session not created (Maximum number of active "
                                "sessions); another program on this computer took the browser "
                                "first, and it was ended");
    // This reset is on the connection between the client and the WebDriver server, not between the
    // browser and a site. It must therefore read as BrowserGone; Reason::Reset would blame the web
    // page's connection.
    Error::Details reset;
    reset.transport = webdriver::TransportFailure::Reset;
    Error transport(Error::Kind::Transport, "POST http://127.0.0.1:1/session got no answer", reset);
    // An answer did arrive but was not the protocol's JSON, so this is BrowserGarbled and not
    // BrowserGone. The HTTP status in the text is not part of the expected sentence.
    Error garbled(Error::Kind::NotJson, "Find Element: the remote end answered HTTP 502");
    // Starts as an ordinary "invalid session id", which in the same step would otherwise mean
    // BrowserGone. The details are copied, marked askedToStop, and put into a new Error of the
    // same kind, so the mark is what has to turn the reason into AskedToStop, ahead of the error
    // code.
    Error stopped = webdriver::w3cError("Navigate To", "invalid session id", "");
    Error::Details stoppedDetails = stopped.details();
    stoppedDetails.askedToStop = true;
    stopped = Error(stopped.kind(), "the program was asked to stop", stoppedDetails);
    // Rows are grouped by reason and their order has no effect. Several differ only in one input,
    // to pin down what decides. "invalid session id" is NoEmbedWindow while opening the embed page
    // but BrowserGone while opening the tweet. "no such element" gives a different reason for each
    // step that looks something up. "unknown error" says nothing by itself, so there the message
    // decides: "net::ERR_CONNECTION_RESET" is Reset, while "NS_ERROR_FAILURE" falls through to
    // Other.
    return {
        // No network, or a name that does not resolve.
        {"geckodriver",
         w3c(submit, archive, "Navigate To", "unknown error",
             "Reached error page: about:neterror?e=dnsNotFound&u=http%3A//archive.today/&c=UTF-8&"
             "captivePortalState=unknown&d=We%20can%E2%80%99t%20connect"),
         Reason::Unreachable, kUnreachable},
        {"Firefox alone",
         w3c(submit, archive, "Navigate To", "unknown error", "Error: NS_ERROR_UNKNOWN_HOST"),
         Reason::Unreachable, kUnreachable},
        {"chromedriver",
         w3c(submit, archive, "Navigate To", "unknown error",
             "unknown error: net::ERR_NAME_NOT_RESOLVED\n  (Session info: chrome=156.0)"),
         Reason::Unreachable, kUnreachable},
        {"geckodriver",
         w3c(submit, archive, "Navigate To", "unknown error",
             "Reached error page: about:neterror?e=netOffline"),
         Reason::Unreachable, kUnreachable},
        {"Firefox alone",
         w3c(submit, archive, "Navigate To", "unknown error", "Error: NS_ERROR_OFFLINE"),
         Reason::Unreachable, kUnreachable},
        {"chromedriver",
         w3c(submit, archive, "Navigate To", "unknown error", "net::ERR_INTERNET_DISCONNECTED"),
         Reason::Unreachable, kUnreachable},
        {"chromedriver",
         w3c(submit, archive, "Navigate To", "unknown error", "net::ERR_ADDRESS_UNREACHABLE"),
         Reason::Unreachable, kUnreachable},
        // Nothing listens there.
        {"geckodriver",
         w3c(Step::OpeningTweet, "127.0.0.1", "Navigate To", "unknown error",
             "Reached error page: about:neterror?e=connectionFailure&u=http%3A//127.0.0.1%3A9/"),
         Reason::Refused, "127.0.0.1 refused the connection: nothing answers at that address"},
        {"Firefox alone",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error",
             "Error: NS_ERROR_CONNECTION_REFUSED"),
         Reason::Refused, "x.com refused the connection: nothing answers at that address"},
        {"chromedriver",
         w3c(Step::OpeningTweet, "", "Navigate To", "unknown error", "net::ERR_CONNECTION_REFUSED"),
         Reason::Refused, "the page refused the connection: nothing answers at that address"},
        // The connection broke off.
        {"geckodriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error",
             "Reached error page: about:neterror?e=netReset"),
         Reason::Reset, "the connection to x.com was broken off"},
        {"Firefox alone",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error", "NS_ERROR_NET_RESET"),
         Reason::Reset, "the connection to x.com was broken off"},
        {"geckodriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error",
             "Reached error page: about:neterror?e=netInterrupt"),
         Reason::Reset, "the connection to x.com was broken off"},
        {"Firefox alone",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error", "NS_ERROR_NET_INTERRUPT"),
         Reason::Reset, "the connection to x.com was broken off"},
        {"chromedriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error",
             "net::ERR_CONNECTION_RESET"),
         Reason::Reset, "the connection to x.com was broken off"},
        {"chromedriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error",
             "net::ERR_CONNECTION_CLOSED"),
         Reason::Reset, "the connection to x.com was broken off"},
        {"chromedriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error",
             "net::ERR_EMPTY_RESPONSE"),
         Reason::Reset, "the connection to x.com was broken off"},
        // The page took too long.
        {"geckodriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error",
             "Reached error page: about:neterror?e=netTimeout"),
         Reason::TimedOut, "x.com did not load in time"},
        {"Firefox alone",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error", "NS_ERROR_NET_TIMEOUT"),
         Reason::TimedOut, "x.com did not load in time"},
        {"chromedriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error", "net::ERR_TIMED_OUT"),
         Reason::TimedOut, "x.com did not load in time"},
        {"chromedriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "unknown error",
             "net::ERR_CONNECTION_TIMED_OUT"),
         Reason::TimedOut, "x.com did not load in time"},
        {"Firefox, both modes",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "timeout",
             "Navigation timed out after 300000 ms"),
         Reason::TimedOut, "x.com did not load in time"},
        {"chromedriver",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "timeout",
             "timeout: Timed out receiving message from renderer: 300.000"),
         Reason::TimedOut, "x.com did not load in time"},
        // A page that stopped answering under a click (Chromium's renderer timeout).
        {"chromedriver",
         w3c(Step::OpeningMenu, "x.com", "Element Click", "timeout",
             "timeout: Timed out receiving message from renderer: 10.000"),
         Reason::NotAnswering, "x.com stopped answering while opening the tweet's More menu"},
        // A link without its scheme, and one with a scheme that is no address.
        {"Firefox, both modes",
         w3c(Step::OpeningTweet, "", "Navigate To", "invalid argument",
             "Expected \"url\" to be a valid URL, got tweets.test/jack/status/20"),
         Reason::NoScheme, "the link must begin with https:// or http://",
         "tweets.test/jack/status/20"},
        {"chromedriver",
         w3c(Step::OpeningTweet, "", "Navigate To", "invalid argument", "invalid argument"),
         Reason::NoScheme, "the link must begin with https:// or http://", "x.com/a/status/1"},
        {"Firefox, both modes",
         w3c(Step::OpeningTweet, "tweets.test", "Navigate To", "invalid argument",
             "Expected \"url\" to be a valid URL, got http://tweets.test:99999/a/status/1"),
         Reason::NotAWebAddress, "the link is not a valid web address",
         "http://tweets.test:99999/a/status/1"},
        // What the job looks for and does not find, by the step that looks.
        {"Firefox, both modes",
         w3c(submit, archive, "Find Element", "no such element", "Unable to locate element: #url"),
         Reason::ArchiveFormMissing,
         "the page of archive.today lacks the field or button for the link"},
        {"chromedriver",
         w3c(Step::FindingAuthor, "x.com", "Find Element", "no such element",
             "no such element: Unable to locate element: {\"method\":\"xpath\"}"),
         Reason::NoAuthor,
         "the tweet page shows no author: the tweet may be gone, or the link is not a tweet's"},
        {"any",
         w3c(Step::OpeningMenu, "x.com", "Find Element", "no such element",
             "Unable to locate element: //div[@aria-label=\"More\"]"),
         Reason::NoMoreButton, "the tweet page has no More button"},
        {"any",
         w3c(Step::OpeningEmbed, "x.com", "Find Element", "no such element",
             "Unable to locate element"),
         Reason::NoEmbedEntry, "the tweet's menu has no embed entry"},
        {"any",
         w3c(Step::ReadingEmbedCode, "x.com", "Find Element", "no such element",
             "Unable to locate element: //code"),
         Reason::NoEmbedCode, "the embed page shows no embed code"},
        // A banner over "More", or "More" hidden.
        {"any",
         w3c(Step::OpeningMenu, "x.com", "Element Click", "element click intercepted",
             "Element <div> is not clickable at point (683,36) because another element <div "
             "id=\"banner\"> obscures it"),
         Reason::Covered, "a banner or another element covers the tweet's More button"},
        {"any",
         w3c(submit, archive, "Element Click", "element click intercepted", "<div> obscures it"),
         Reason::Covered, "a banner or another element covers the save button of archive.today"},
        {"any",
         w3c(Step::OpeningMenu, "x.com", "Element Click", "element not interactable",
             "Element <div> could not be scrolled into view"),
         Reason::Hidden, "the tweet's More button is hidden"},
        {"any", w3c(Step::OpeningEmbed, "x.com", "Element Click", "element not interactable", ""),
         Reason::Hidden, "the embed entry of the tweet's menu is hidden"},
        // The embed page's window did not open: closing the tweet's ended the session.
        {"any",
         w3c(Step::OpeningEmbed, "x.com", "Get Window Handles", "invalid session id",
             "Tried to run command without establishing a connection"),
         Reason::NoEmbedWindow, "the embed page's window did not open, or was closed"},
        {"any",
         w3c(Step::ReadingEmbedCode, "x.com", "Find Element", "no such window",
             "Browsing context has been discarded"),
         Reason::NoEmbedWindow, "the embed page's window did not open, or was closed"},
        {"client",
         ofKind(Step::OpeningEmbed, Failure::Kind::NoWindow,
                "the browser session has no window left"),
         Reason::NoEmbedWindow, "the embed page's window did not open, or was closed"},
        // The browser went.
        {"any",
         w3c(Step::OpeningTweet, "x.com", "Navigate To", "invalid session id", "session gone"),
         Reason::BrowserGone, "the browser was closed or stopped answering"},
        {"client",
         ofKind(Step::ReadingAddress, Failure::Kind::Browser, transport.what(), transport),
         Reason::BrowserGone, "the browser was closed or stopped answering"},
        {"client", ofKind(Step::OpeningMenu, Failure::Kind::Browser, garbled.what(), garbled),
         Reason::BrowserGarbled,
         "the browser's WebDriver server gave an answer the program cannot read"},
        {"any",
         w3c(Step::FindingAuthor, "x.com", "Find Element", "stale element reference", "gone"),
         Reason::PageChanged, "x.com changed while finding the tweet's author"},
        // Starting.
        {"client",
         ofKind(Step::Starting, Failure::Kind::Browser, launchMissing.what(), launchMissing),
         Reason::BrowserNotFound, "Firefox or its WebDriver server was not found on this computer"},
        {"client",
         ofKind(Step::Starting, Failure::Kind::Browser, launchExited.what(), launchExited),
         Reason::BrowserNotStarted, "the browser could not be started"},
        {"client",
         ofKind(Step::Starting, Failure::Kind::Browser, noTemporaryFolder.what(),
                noTemporaryFolder),
         Reason::NoTemporaryFolder,
         "the browser could not be started: the temporary folder (TMPDIR) cannot hold its "
         "profile"},
        {"client", ofKind(Step::Starting, Failure::Kind::Browser, noHome.what(), noHome),
         Reason::HomeNotWritable,
         "Firefox could not be started: the home folder cannot be written"},
        {"client", ofKind(Step::Starting, Failure::Kind::Browser, unguarded.what(), unguarded),
         Reason::Unguarded,
         "the browser was not started: the part of the program that keeps other users of this "
         "computer out of it is missing or cannot be used"},
        {"client", ofKind(Step::Starting, Failure::Kind::Browser, taken.what(), taken),
         Reason::BrowserTaken,
         "another program on this computer took the browser before this program could use it; "
         "the browser was closed"},
        {"any",
         w3c(Step::Starting, "", "New Session", "session not created",
             "Maximum number of active sessions"),
         Reason::BrowserNotStarted, "the browser could not be started"},
        {"client",
         ofKind(Step::Starting, Failure::Kind::NoHandle,
                "cannot derive the author handle from the link \"x\": nothing follows its host"),
         Reason::NoHandle, "the link names no author: nothing follows its host", "x"},
        {"client",
         ofKind(Step::Starting, Failure::Kind::ResultsFile,
                "results file \"tweetsSaved.txt\": cannot open: Permission denied"),
         Reason::ResultsFile, "results file \"tweetsSaved.txt\": cannot open: Permission denied"},
        // Stopped, whatever the browser said as it went.
        {"client", ofKind(Step::OpeningTweet, Failure::Kind::Browser, stopped.what(), stopped),
         Reason::AskedToStop, "the program was asked to stop"},
        // What none of these is names the step, not the browser's words.
        {"any",
         w3c(Step::ReadingAddress, "x.com", "Get Current URL", "unknown error",
             "[object Object] NS_ERROR_FAILURE"),
         Reason::Other, "something went wrong while reading the archive address"},
        {"client", ofKind(Step::Recording, Failure::Kind::Other, "std::bad_alloc"), Reason::Other,
         "something went wrong while saving the record"},
    };
}

// Walks the table once, checking reason and sentence for each row, and notes which reasons the
// table covers, so that a reason added without a row makes the test fail.
TEST(Reasons, EachFailureInEachRemoteEndsWordsHasItsReasonAndPlainWords) {
    std::set<Reason> reached;
    for (const Row& row : rows()) {
        // EXPECT rather than ASSERT, so that one wrong row does not hide those after it. The label
        // and the raw words in the message tell which row failed, as many rows share a reason.
        EXPECT_EQ(reasonFor(row.failure, row.tweet), row.reason)
            << row.remoteEnd << ": " << row.failure.words;
        // Checked apart from the reason because one reason can have several sentences: Covered
        // names the tweet's More button in one row and the save button of archive.today in
        // another, depending on the step.
        EXPECT_EQ(plainReason(row.failure, row.tweet), row.words)
            << row.remoteEnd << ": " << row.failure.words;
        // The expected reason is recorded, not the one reasonFor returned. The set thus tells what
        // the table covers, and a wrong classification cannot pass for a missing row or conceal
        // one.
        reached.insert(row.reason);
    }
    // Every reason has a row.
    for (int r = 0; r <= static_cast<int>(Reason::Other); ++r) {
        // The loop casts 0 up to Reason::Other back to the enum, so it counts on the values
        // running without gaps and on Other being the last. A reason declared after Other would
        // not be looked for. The message can give only the number, which is the reason's position
        // in the enum.
        EXPECT_TRUE(reached.contains(static_cast<Reason>(r))) << "reason " << r << " has no row";
    }
}

// The user reads none of the protocol's words, whatever the browser said.
TEST(Reasons, NoPlainWordsHoldProtocolText) {
    // Fragments of command names, error codes, browser error pages and page markup. They are
    // matched as substrings with case counting, so a short one covers a family: "no such" finds
    // both "no such element" and "no such window", and "net::ERR" finds every Chromium network
    // code in the table.
    const char* const kProtocol[] = {
        "Element Click", "Find Element", "Navigate To",   "invalid session id",
        "NS_ERROR",      "net::ERR",     "neterror",      "[object",
        "<div",          "no such",      "unknown error", "Session info"};
    // Uses the same table as the test above, so the raw messages that could leak are the very ones
    // the remote ends are expected to send.
    for (const Row& row : rows()) {
        // Looks at what plainReason returns, not at the row's expected words. Should someone copy
        // protocol text into both the code and the table, the test above would pass and this one
        // would still fail.
        const std::string words = plainReason(row.failure, row.tweet);
        for (const char* protocol : kProtocol) {
            EXPECT_EQ(words.find(protocol), std::string::npos) << words;
        }
    }
}

// Sentences such as "something went wrong while saving the record" tell the user where the job
// stood only by the step's words. Each step therefore needs words, and no two steps may share
// them.
TEST(Reasons, EachStepHasItsWords) {
    std::set<std::string> seen;
    // Relies on Step counting up from 0 without gaps to Recording as its last value. A step added
    // after Recording would escape this test, so the bound has to move with it.
    for (int s = 0; s <= static_cast<int>(Step::Recording); ++s) {
        const std::string words = stepWords(static_cast<Step>(s));
        // Needed beside the check for duplicates, because a single step with empty words would
        // still be unique in the set.
        EXPECT_FALSE(words.empty());
        // insert reports in second whether the words were new. If two steps both gave "opening the
        // embed page", the later one would get false here and the message would show the shared
        // words.
        EXPECT_TRUE(seen.insert(words).second) << words << " names two steps";
    }
}

// The site named in the sentences is the host alone, since the user knows "x.com" but not a port
// or path.
TEST(Reasons, TheSiteIsTheAddressesHost) {
    struct Case {
        const char* address;
        const char* site;
    };
    for (const Case& c : std::vector<Case>{{"http://archive.today/", "archive.today"},
                                           {"https://x.com/jack/status/20", "x.com"},
                                           {"http://127.0.0.1:8080/form.html", "127.0.0.1"},
                                           {"http://user:pw@host.test:1/a", "host.test"},
                                           {"https://x.com?q=1", "x.com"},
                                           {"http://[::1]:80/", "[::1]"},
                                           {"x.com/jack/status/20", ""},
                                           {"", ""}}) {
        // The address is printed on failure, as the empty site expected in two of the cases would
        // not tell which one went wrong.
        EXPECT_EQ(archive::siteOf(c.address), c.site) << c.address;
    }
}

}  // namespace
}  // namespace quillmarsh::ui
