// Every row of the reasons table, as each remote end words it, and the plain words the user
// reads for each reason.
#include "ui/reasons.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/page_error.h"

namespace quillmarsh::ui {
namespace {

struct Worded {
    const char* remoteEnd;
    std::string failure;  // the client's description, as it reaches the batch
    std::optional<Reason> reason;
};

const std::vector<Worded> kFailures{
    // No network, or a name that does not resolve.
    {"geckodriver",
     "Navigate To: unknown error (Reached error page: "
     "about:neterror?e=dnsNotFound&u=http%3A//archive.today/&c=UTF-8&captivePortalState=unknown&d="
     "We%20can%E2%80%99t%20connect%20to%20the%20server%20at%20archive.today.&a=)",
     Reason::Unreachable},
    {"Firefox alone", "Navigate To: unknown error (Error: NS_ERROR_UNKNOWN_HOST)",
     Reason::Unreachable},
    {"chromedriver",
     "Navigate To: unknown error (net::ERR_NAME_NOT_RESOLVED | (Session info: "
     "chrome=156.0.8078.159))",
     Reason::Unreachable},
    {"geckodriver", "Navigate To: unknown error (Reached error page: about:neterror?e=netOffline)",
     Reason::Unreachable},
    {"Firefox alone", "Navigate To: unknown error (Error: NS_ERROR_OFFLINE)", Reason::Unreachable},
    {"chromedriver", "Navigate To: unknown error (net::ERR_INTERNET_DISCONNECTED)",
     Reason::Unreachable},
    // Nothing listens there.
    {"geckodriver",
     "Navigate To: unknown error (Reached error page: "
     "about:neterror?e=connectionFailure&u=http%3A//127.0.0.1%3A9/)",
     Reason::Refused},
    {"Firefox alone", "Navigate To: unknown error (Error: NS_ERROR_CONNECTION_REFUSED)",
     Reason::Refused},
    {"chromedriver", "Navigate To: unknown error (net::ERR_CONNECTION_REFUSED)", Reason::Refused},
    // The connection broke off.
    {"geckodriver", "Navigate To: unknown error (Reached error page: about:neterror?e=netReset)",
     Reason::Reset},
    {"Firefox alone", "Navigate To: unknown error (Error: NS_ERROR_NET_RESET)", Reason::Reset},
    {"geckodriver",
     "Navigate To: unknown error (Reached error page: about:neterror?e=netInterrupt)",
     Reason::Reset},
    {"Firefox alone", "Navigate To: unknown error (Error: NS_ERROR_NET_INTERRUPT)", Reason::Reset},
    {"chromedriver", "Navigate To: unknown error (net::ERR_CONNECTION_RESET)", Reason::Reset},
    {"chromedriver", "Navigate To: unknown error (net::ERR_CONNECTION_CLOSED)", Reason::Reset},
    {"chromedriver", "Navigate To: unknown error (net::ERR_EMPTY_RESPONSE)", Reason::Reset},
    // The page took too long.
    {"geckodriver", "Navigate To: unknown error (Reached error page: about:neterror?e=netTimeout)",
     Reason::TimedOut},
    {"Firefox alone", "Navigate To: unknown error (Error: NS_ERROR_NET_TIMEOUT)", Reason::TimedOut},
    {"chromedriver", "Navigate To: unknown error (net::ERR_TIMED_OUT)", Reason::TimedOut},
    {"chromedriver", "Navigate To: unknown error (net::ERR_CONNECTION_TIMED_OUT)",
     Reason::TimedOut},
    {"geckodriver", "Navigate To: timeout (Navigation timed out after 300000 ms)",
     Reason::TimedOut},
    {"chromedriver", "Navigate To: timeout (timeout: Timed out receiving message from renderer)",
     Reason::TimedOut},
    // A link without its scheme.
    {"Firefox, both modes",
     "Navigate To: invalid argument (Expected \"url\" to be a valid URL, got "
     "tweets.test/jack/status/20)",
     Reason::NotAWebAddress},
    {"chromedriver", "Navigate To: invalid argument (invalid argument | (Session info: chrome=1))",
     Reason::NotAWebAddress},
    // A page without the author, field or button.
    {"Firefox, both modes",
     "Find Element: no such element (Unable to locate element: //div[@aria-label=\"More\"])",
     Reason::MissingElement},
    {"chromedriver",
     "Find Element: no such element (Unable to locate element: "
     "{\"method\":\"xpath\",\"selector\":\"//div[@aria-label=\\\"More\\\"]\"} | (Session "
     "info: chrome=156.0.8078.159))",
     Reason::MissingElement},
    // What the table does not know keeps its own words.
    {"any", "Element Click: element click intercepted (Element <a> is not clickable)",
     std::nullopt},
    {"any", "Find Element: invalid argument (bad selector)", std::nullopt},
    {"client", "the browser session has no window left", std::nullopt},
};

TEST(Reasons, EachRemoteEndsWordsHaveTheirReason) {
    for (const Worded& row : kFailures) {
        EXPECT_EQ(reasonFor(row.failure), row.reason) << row.remoteEnd << ": " << row.failure;
    }
}

TEST(Reasons, EveryRowOfTheTableIsReached) {
    std::set<std::string_view> used;
    for (const Worded& row : kFailures) {
        for (const ReasonRow& tableRow : reasonTable()) {
            if (row.failure.find(tableRow.marker) != std::string::npos) {
                used.insert(tableRow.marker);
                break;
            }
        }
    }
    for (const ReasonRow& tableRow : reasonTable()) {
        EXPECT_TRUE(used.contains(tableRow.marker)) << tableRow.marker << " has no case";
    }
}

TEST(Reasons, PlainWordsNameTheSite) {
    struct Case {
        Reason reason;
        std::string site;
        std::string words;
    };
    const std::vector<Case> cases{
        {Reason::Unreachable, "archive.today",
         "archive.today could not be reached: no network, or the name does not resolve"},
        {Reason::Unreachable, "",
         "the page could not be reached: no network, or the name does "
         "not resolve"},
        {Reason::Refused, "127.0.0.1",
         "127.0.0.1 refused the connection: nothing answers at that address"},
        {Reason::Reset, "x.com", "the connection to x.com was broken off"},
        {Reason::TimedOut, "archive.today", "archive.today did not load in time"},
        {Reason::NotAWebAddress, "", "the link must begin with https:// or http://"},
        {Reason::MissingElement, "x.com",
         "the page of x.com lacks the author, field or button it should have"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainWords(c.reason, c.site), c.words);
    }
    EXPECT_EQ(plainReason("the browser session has no window left", "x.com"),
              "the browser session has no window left");
}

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
        EXPECT_EQ(archive::siteOf(c.address), c.site) << c.address;
    }
}

}  // namespace
}  // namespace quillmarsh::ui
