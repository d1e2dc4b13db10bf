// What the client asks for, without a remote end.
#include <gtest/gtest.h>
#include <unistd.h>

#include "webdriver/session.h"

namespace quillmarsh::webdriver {
namespace {

TEST(CssIdSelectorTest, EscapesAsCssEscapeDoes) {
    struct Row {
        std::string id;
        std::string selector;
    };
    const Row rows[] = {
        {"url", "#url"},
        {"a-b_c9", "#a-b_c9"},
        {"1 a.b", "#\\31 \\ a\\.b"},  // a leading digit is a code point escape
        {"-9", "#-\\39 "},            // so is a digit after a leading dash
        {"-", "#\\-"},
        {"--x", "#--x"},
        {"x:y", "#x\\:y"},
        {"#hash", "#\\#hash"},
        {"quote'\"", "#quote\\'\\\""},
        {std::string("a\x01z", 3), "#a\\1 z"},
        {std::string("a\0z", 3), "#a\xEF\xBF\xBDz"},
        {"caf\xC3\xA9", "#caf\xC3\xA9"},  // non-ASCII stays as it is
    };
    for (const auto& row : rows) EXPECT_EQ(cssIdSelector(row.id), row.selector) << row.id;
}

TEST(BrowserTest, FirefoxAsksForExactlyFirefoxAndEager) {
    Browser browser = Browser::firefox();
    EXPECT_EQ(browser.capabilities,
              nlohmann::json::parse(R"({"browserName":"firefox","pageLoadStrategy":"eager"})"));
    EXPECT_EQ(browser.driver, DriverKind::Gecko);
    EXPECT_EQ(browser.driverExecutable, "geckodriver");
    EXPECT_GT(browser.bounds.total, std::chrono::minutes(5));  // above the page-load default
}

TEST(BrowserTest, HeadlessChromiumArguments) {
    Browser browser = Browser::headlessChromium({"--host-resolver-rules=MAP a.test 127.0.0.1:1"});
    EXPECT_EQ(browser.driverExecutable, "chromedriver");
    EXPECT_EQ(browser.driver, DriverKind::Chrome);
    EXPECT_EQ(browser.capabilities["browserName"], "chrome");
    EXPECT_EQ(browser.capabilities["pageLoadStrategy"], "eager");
    nlohmann::json expected = {"--headless=new"};
    if (geteuid() == 0) expected.push_back("--no-sandbox");
    expected.push_back("--host-resolver-rules=MAP a.test 127.0.0.1:1");
    EXPECT_EQ(browser.capabilities["goog:chromeOptions"]["args"], expected);
}

}  // namespace
}  // namespace quillmarsh::webdriver
