// What the client asks for, without a remote end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "fixture/fixture.h"
#include "testing/chromedriver.h"
#include "webdriver/firefox/firefox_defaults.h"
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

TEST(BrowserTest, FirefoxAsksForFirefoxEagerAndItsDefaultPrefsOnly) {
    Browser browser = Browser::firefox();
    const nlohmann::json expected = {
        {"browserName", "firefox"},
        {"pageLoadStrategy", "eager"},
        {"moz:firefoxOptions", {{"prefs", firefoxDefaultPrefs()}}},
    };
    EXPECT_EQ(browser.capabilities, expected);
    EXPECT_EQ(browser.driver, DriverKind::Gecko);
    EXPECT_EQ(browser.driverExecutable, "geckodriver");
    EXPECT_GT(browser.bounds.total, std::chrono::minutes(5));  // above the page-load default
}

TEST(FirefoxDefaultsTest, EveryGroupCountsAndNoPrefIsSetTwice) {
    const nlohmann::json prefs = firefoxDefaultPrefs();
    ASSERT_TRUE(prefs.is_object());
    std::size_t fromGroups = 0;
    std::set<std::string> names;
    for (const auto& group : firefoxPrefGroups()) {
        EXPECT_TRUE(names.insert(group.name).second) << "two groups named " << group.name;
        ASSERT_TRUE(group.prefs.is_object()) << group.name;
        EXPECT_FALSE(group.prefs.empty()) << group.name;
        fromGroups += group.prefs.size();
        for (const auto& [pref, value] : group.prefs.items()) {
            EXPECT_TRUE(value.is_primitive() && !value.is_null()) << pref;
            EXPECT_EQ(prefs.value(pref, nlohmann::json()), value) << pref;
        }
    }
    // No pref in two groups, none from elsewhere.
    EXPECT_EQ(prefs.size(), fromGroups);
}

TEST(FirefoxDefaultsTest, WhatTheDefaultsTurnOffAndLeaveAlone) {
    const nlohmann::json prefs = firefoxDefaultPrefs();
    struct Row {
        const char* pref;
        nlohmann::json value;  // null: not among the defaults
    };
    const Row rows[] = {
        {"dom.ipc.processCount", 1},
        {"dom.ipc.processPrelaunch.enabled", false},
        {"extensions.enabledScopes", 1},
        {"browser.newtab.preload", false},
        {"app.normandy.enabled", false},
        {"browser.safebrowsing.update.enabled", false},
        {"network.captive-portal-service.enabled", false},
        {"toolkit.telemetry.enabled", false},
        // Where pages come from and how they load is the job's, never a default's.
        {"network.proxy.type", nullptr},
        {"browser.startup.page", nullptr},
        {"dom.max_script_run_time", nullptr},
        // Tried and left to Firefox: they saved nothing measurable.
        {"browser.sessionstore.resume_from_crash", nullptr},
        {"network.process.enabled", nullptr},
        // Site isolation is kept: without it the browsers held no less.
        {"fission.autostart", nullptr},
    };
    for (const auto& row : rows)
        EXPECT_EQ(prefs.value(row.pref, nlohmann::json()), row.value) << row.pref;
}

TEST(BrowserTest, HeadlessChromiumArguments) {
    Browser browser = fixture::headlessChromium({"--host-resolver-rules=MAP a.test 127.0.0.1:1"});
    EXPECT_EQ(browser.driverExecutable, "chromedriver");
    EXPECT_EQ(browser.driver, test::kChromedriver);
    EXPECT_EQ(browser.capabilities["browserName"], "chrome");
    EXPECT_EQ(browser.capabilities["pageLoadStrategy"], "eager");
    nlohmann::json expected = {"--headless=new"};
    if (geteuid() == 0) expected.push_back("--no-sandbox");
    expected.push_back("--host-resolver-rules=MAP a.test 127.0.0.1:1");
    EXPECT_EQ(browser.capabilities["goog:chromeOptions"]["args"], expected);
}

}  // namespace
}  // namespace quillmarsh::webdriver
