// Firefox through the real geckodriver against Firefox alone over WebDriver BiDi: every
// operation the archive job uses, on the same fixture pages, must come back the same
// (texts byte for byte, addresses, the order of the handles, the page a click leads to,
// the failures). Each row is run in both and compared; the table is printed for the record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture/fixture.h"
#include "testing/eventually.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {
namespace {

using namespace std::chrono_literals;

// What one operation gave: its value, or the failure's code and description.
std::string outcome(const std::function<std::string()>& operation) {
    // Only Error becomes text; an exception of another type leaves this function. A failure is
    // thus a value like the rest, so a row in which both modes fail passes when code and
    // description agree.
    try {
        return operation();
    } catch (const Error& error) {
        return std::string("failed: ") + error.what();
    }
}

// Shown as a C string, so that blanks and line breaks are seen in the table.
std::string shown(const std::string& text) {
    // Used for the printed table alone; the test compares the raw strings. A text of a, line
    // break, b is shown as "a\nb" on one row of the table.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '"' || c == '\\') {
            // The backslash is escaped too, so a text that holds a backslash and an n prints as
            // \\n and stays apart from a line break, printed as \n.
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One fixture server lives as long as the suite and serves both modes, so the addresses that the
// rows compare have the same host and port in each. Sessions are not kept here: the test starts
// them through start().
class ModesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ =
            std::make_unique<fixture::FixtureServer>(fixture::sourcePath("tests/webdriver/pages"));
    }
    static void TearDownTestSuite() { server_.reset(); }

    // The mode is the one thing that differs between the two browsers, so a difference in a row
    // comes from the mode.
    static std::shared_ptr<Session> start(fixture::FirefoxMode mode) {
        Browser browser = fixture::firefoxFor(*server_, mode);
        browser.bounds.ready = 120s;
        return Session::start(browser);
    }

public:
    // Public because rows() and its lambdas lie outside the class. It reads server_, so it may be
    // called only between the suite's set-up and tear-down; the rows call it when they run, not
    // when the table is built.
    static std::string pageFor(std::string_view path) { return server_->url("127.0.0.1", path); }

protected:
    static std::unique_ptr<fixture::FixtureServer> server_;
};

std::unique_ptr<fixture::FixtureServer> ModesTest::server_;

// An operation's name labels both the printed line and the message of a failed comparison. The
// function returns a string made of what must agree, never of handles or ids, which differ from
// session to session.
struct Row {
    std::string operation;
    // Runs on a session of each mode; what it returns is compared.
    std::function<std::string(Session&)> run;
    // On the session the other shared rows use, as it leaves it open; rows that close
    // windows have one of their own.
    bool shared = true;
};

// The order counts: shared rows run one after another on one session, each finding it as the last
// left it. That is why they load their own page first, save the unknown-window row, which needs
// none. A new row that closes windows or changes a session's settings must set shared to false.
std::vector<Row> rows() {
    std::vector<Row> all;
    // A function that makes functions: the outer call binds the id, the inner one runs later on a
    // session. Only the pointer is captured, so ids must outlive the table, as string literals do.
    const auto text = [](const char* id) {
        return [id](Session& s) {
            s.navigateTo(ModesTest::pageFor("/texts.html"));
            return s.findElementById(id).text();
        };
    };
    for (const char* id :
         {"plain", "spaces", "nbsp", "blocks", "breaks", "hidden", "transforms", "pre", "preline",
          "table", "cells", "list", "inline", "empty", "nested", "embed", "zero", "emoji"}) {
        // The id "plain" gives the row "Get Element Text #plain". The third field is left out, so
        // these rows are shared.
        all.push_back({std::string("Get Element Text #") + id, text(id)});
    }
    all.push_back({"Get Element Text by XPath", [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/texts.html"));
                       return s.findElementByXPath("//code[@class='EmbedCode-code']").text();
                   }});
    all.push_back({"Get Current URL after Navigate To", [](Session& s) {
                       // Query, percent-escape and fragment are all in the address, so a mode that
                       // dropped or rewrote one of them would show up.
                       s.navigateTo(ModesTest::pageFor("/next.html?a=1&b=%20#part"));
                       return s.currentUrl();
                   }});
    all.push_back({"Navigate To a link with no scheme", [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/form.html"));
                       // If this throws, currentUrl() is not reached and the failure's text is the
                       // row's result. If it does not, the address tells whether the session left
                       // form.html.
                       s.navigateTo("tweets.test/jack/status/20");
                       return s.currentUrl();
                   }});
    // Under "eager" the click waits for the page it leads to, as the job's next read needs.
    all.push_back({"Send Keys, then Click, then Get Current URL at once", [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/form.html"));
                       // The blank, the question mark, the equals sign and the letter outside
                       // ASCII make any difference in typing or encoding visible in what follows.
                       s.findElementById("url").sendKeys("https://x.test/a b?c=é");
                       // No wait stands between this click and the read of the address: a click
                       // that returned too early would give the address of form.html.
                       s.findElementByXPath("//input[@type='submit' and @value='save']").click();
                       return s.currentUrl();
                   }});
    // Element Click's checks before the pointer moves, with the standard's error kinds.
    const auto click = [](const char* page, const char* xpath) {
        // A refused click ends the row with the failure, description included; one that goes
        // through gives the address the session is then at. The same helper therefore serves both
        // the refusals and the clicks that navigate.
        return [page, xpath](Session& s) {
            s.navigateTo(ModesTest::pageFor(page));
            s.findElementByXPath(xpath).click();
            return s.currentUrl();
        };
    };
    all.push_back({"Element Click, covered by another element",
                   click("/covered.html", "//div[@aria-label=\"More\"]")});
    all.push_back({"Element Click, display:none", click("/clicks.html", "//*[@id='hidden']")});
    all.push_back({"Element Click, zero size", click("/clicks.html", "//*[@id='zero']")});
    all.push_back({"Element Click below the fold, then Get Element Text", [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/clicks.html"));
                       // The element is looked up once and used again after the click, so its
                       // reference must still hold after the scrolling and clicking.
                       Element far = s.findElementById("far");
                       far.click();
                       return far.text();
                   }});
    // A navigation that never replaces the page is not waited for (Marionette gives it
    // 5 s); a slow one that does, 1 s late, is.
    all.push_back({"Element Click to a server that never answers, then Get Current URL",
                   click("/clicks.html", "//*[@id='held']")});
    all.push_back({"Element Click to a slow page, then Get Current URL",
                   click("/clicks.html", "//*[@id='slow']")});
    all.push_back({"Element Click to a fragment, then Get Current URL",
                   click("/clicks.html", "//*[@id='fragment']")});
    all.push_back({"Navigate To a slow page, then Get Current URL", [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/slow/2/next.html"));
                       return s.currentUrl();
                   }});
    // The session's page-load timeout, shortened; the session goes on after it.
    const auto afterTimeout = [](const std::function<void(Session&)>& navigation) {
        // The rows built with this have a session of their own, because the 3 s limit is never set
        // back and would cut short the slow pages of other rows.
        return [navigation](Session& s) {
            s.navigateTo(ModesTest::pageFor("/clicks.html"));
            // Set after the first page has loaded, so that the limit first applies to the
            // navigation under test.
            s.setPageLoadTimeout(3s);
            // Caught here and not by the caller's outcome(), so that the row can go on and show
            // that the session still works. "done" means the navigation came back without a
            // failure.
            const std::string first = outcome([&] {
                navigation(s);
                return std::string("done");
            });
            // This load runs under the 3 s limit as well, and must not be disturbed by the
            // navigation given up before it.
            s.navigateTo(ModesTest::pageFor("/next.html"));
            return first + "; then " + s.currentUrl() + ", " + s.findElementById("where").text();
        };
    };
    all.push_back({"Navigate To a server that never answers, page-load timeout 3 s",
                   afterTimeout([](Session& s) { s.navigateTo(ModesTest::pageFor("/held/x")); }),
                   false});
    // afterTimeout has already loaded clicks.html, so the navigation passed in only has to find
    // the link and click it.
    all.push_back({"Element Click to a server that never answers, page-load timeout 3 s",
                   afterTimeout([](Session& s) { s.findElementById("held").click(); }), false});
    all.push_back({"Element Click to a page slower than the page-load timeout of 3 s",
                   afterTimeout([](Session& s) { s.findElementById("slower").click(); }), false});
    all.push_back({"Find Element by id, missing", [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/form.html"));
                       // id() merely gives the lambda a string to return. The lookup is expected
                       // to throw first; ids of found elements would not be comparable between
                       // sessions.
                       return s.findElementById("nowhere").id();
                   }});
    all.push_back({"Find Element by XPath, missing", [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/form.html"));
                       return s.findElementByXPath("//span[@class='nowhere']").id();
                   }});
    all.push_back({"Find Element by XPath, invalid", [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/form.html"));
                       return s.findElementByXPath("//div[").id();
                   }});
    // Handles differ between sessions; where the first window stands in the list does not.
    all.push_back({"Get Window Handles after two new windows",
                   [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/opener.html"));
                       // Read while there is a single window, so position 0 is surely the
                       // opener's.
                       const std::string first = s.windowHandles().at(0);
                       // The counter is the number of windows awaited: 2 after the first click, 3
                       // after the second. Waiting inside the loop fixes the order of opening, and
                       // the session stays on the opener, where the next click finds its element.
                       for (std::size_t open = 2; open <= 3; ++open) {
                           s.findElementById("open").click();
                           test::eventually([&] { return s.windowHandles().size() >= open; }, 60s,
                                            100ms);
                       }
                       std::string order;
                       for (const auto& handle : s.windowHandles()) {
                           // The address belongs to the current window, so each handle must be
                           // switched to before it is read.
                           s.switchToWindow(handle);
                           // The handle itself is replaced by a label that both sessions can
                           // share. With the opener listed at the front, the result reads first:,
                           // new:, new:, each followed by that window's address.
                           order += (handle == first ? "first:" : "new:") + s.currentUrl() + " ";
                       }
                       return order;
                   },
                   false});
    all.push_back({"Close Window, then the handles and the page left",
                   [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/opener.html"));
                       s.findElementById("open").click();
                       // Without this wait the close could come while the opener is still the only
                       // window.
                       test::eventually([&] { return s.windowHandles().size() >= 2; }, 60s, 100ms);
                       s.switchToWindow(s.windowHandles().at(0));
                       const auto left = s.closeWindow();
                       // The window closed was the current one, so another must be chosen before
                       // anything can be read from a page.
                       s.switchToWindow(s.windowHandles().at(0));
                       return std::to_string(left.size()) + " left, " + s.currentUrl() + ", " +
                              s.findElementByXPath("//code[@class='EmbedCode-code']").text();
                   },
                   false});
    all.push_back({"Get Current URL after closing the current window",
                   [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/opener.html"));
                       s.findElementById("open").click();
                       test::eventually([&] { return s.windowHandles().size() >= 2; }, 60s, 100ms);
                       // No switch came before, so this closes the opener, and none follows: the
                       // read below is addressed to a window that is gone although another is
                       // open.
                       s.closeWindow();
                       return s.currentUrl();
                   },
                   false});
    // Classic takes a click whose window goes with it as done.
    all.push_back({"Element Click that closes its window, then Get Window Handles",
                   [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/opener.html"));
                       s.findElementById("closing").click();
                       test::eventually([&] { return s.windowHandles().size() >= 2; }, 60s, 100ms);
                       // Kept now, because the session needs a window to return to once the other
                       // has closed.
                       const std::string first = s.windowHandles().at(0);
                       s.switchToWindow(s.windowHandles().at(1));
                       // Caught inside the row, so that a failure of this click is reported beside
                       // the windows left and does not hide them.
                       const std::string clicked = outcome([&] {
                           s.findElementById("close").click();
                           return std::string("done");
                       });
                       // The click may return before the window has left the list, so the count is
                       // awaited before it is reported.
                       test::eventually([&] { return s.windowHandles().size() == 1; }, 60s, 100ms);
                       s.switchToWindow(first);
                       return clicked + "; " + std::to_string(s.windowHandles().size()) +
                              " left, " + s.currentUrl();
                   },
                   false});
    all.push_back({"Switch To Window, unknown", [](Session& s) {
                       s.switchToWindow("no-such-handle");
                       return std::string("switched");
                   }});
    all.push_back({"Close Window, the only one, then Get Window Handles",
                   [](Session& s) {
                       s.navigateTo(ModesTest::pageFor("/form.html"));
                       const auto left = s.closeWindow();
                       // Closing the last window may end the session, so the second request has an
                       // outcome() of its own: the result keeps both the count left and what the
                       // later request gave.
                       return std::to_string(left.size()) + " left; then " +
                              outcome([&] { return std::to_string(s.windowHandles().size()); });
                   },
                   false});
    return all;
}

TEST_F(ModesTest, FirefoxAloneAnswersAsGeckodriverDoes) {
    const std::vector<Row> table = rows();
    // Sized before the thread starts: each mode then writes only to elements of its own vectors,
    // and the table is only read, so no lock is needed.
    std::vector<std::string> classic(table.size());
    std::vector<std::string> alone(table.size());
    // How long each row took, for the record only: a loaded machine stretches them.
    std::vector<double> classicSeconds(table.size());
    std::vector<double> aloneSeconds(table.size());
    // The two modes side by side, one thread each: a session per row, as rows may end one.
    const auto runAll = [&](fixture::FirefoxMode mode, std::vector<std::string>& out,
                            std::vector<double>& seconds) {
        // Started by the first shared row and kept for the later ones. If a start fails, the
        // pointer stays null and the next shared row tries again.
        std::shared_ptr<Session> shared;
        for (std::size_t i = 0; i < table.size(); ++i) {
            // New in each round, so a row that is not shared always gets a fresh session.
            std::shared_ptr<Session> own;
            std::chrono::steady_clock::time_point begun;
            out[i] = outcome([&] {
                // A reference, so that a session started here is stored in the variable outside
                // and can be reused and deleted later.
                std::shared_ptr<Session>& session = table[i].shared ? shared : own;
                // Inside outcome(), so a browser that does not start becomes the row's result. The
                // clock is read after it, which keeps the start out of the row's time.
                if (!session) session = start(mode);
                begun = std::chrono::steady_clock::now();
                return table[i].run(*session);
            });
            seconds[i] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            // Reached after a failed row too, since outcome() has turned the Error into text.
            if (own) own->deleteSession();
        }
        if (shared) shared->deleteSession();
    };
    std::thread geckodriver(
        [&] { runAll(fixture::FirefoxMode::Geckodriver, classic, classicSeconds); });
    runAll(fixture::FirefoxMode::Alone, alone, aloneSeconds);
    // The results of the other thread may be read only after this; the checks also all run on the
    // test's own thread.
    geckodriver.join();

    std::printf(
        "| operation | geckodriver | Firefox alone (BiDi) | seconds (geckodriver, alone) |\n"
        "| --- | --- | --- | --- |\n");
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Printed only where the modes differ; otherwise the column says "the same".
        const std::string cell = shown(alone[i]);
        std::printf("| %s | %s | %s | %.1f, %.1f |\n", table[i].operation.c_str(),
                    shown(classic[i]).c_str(), classic[i] == alone[i] ? "the same" : cell.c_str(),
                    classicSeconds[i], aloneSeconds[i]);
        // EXPECT, not ASSERT, so one difference does not keep the remaining rows from being
        // printed and compared.
        EXPECT_EQ(alone[i], classic[i]) << table[i].operation;
    }
}

}  // namespace
}  // namespace quillmarsh::webdriver
