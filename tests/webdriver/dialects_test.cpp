/*
 * Checks three functions that read text printed by a browser driver: one takes chromedriver's port
 * out of it, one tells whether geckodriver named a given port, and one recognises a port that is
 * already taken. The text is passed in as a literal, so no driver is started, and the tests share
 * no state and need no order.
 */
#include "webdriver/dialects.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillmarsh::webdriver {
namespace {

// Digits count only when a full stop follows them directly and the value is at most 65535;
// otherwise the result is 0. In the first row the earlier "on port 0" must not be taken for the
// announcement.
TEST(DialectsTest, ChromedriverPortOnlyFromItsWholeLine) {
    struct Row {
        std::string_view output;
        int port;
    };
    const Row rows[] = {
        {"Starting ChromeDriver 156.0.8078.149 on port 0\nOnly local connections are allowed.\n"
         "ChromeDriver was started successfully on port 46631.\n",
         46631},
        {"ChromeDriver was started successfully on port 466", 0},  // cut mid-line
        {"ChromeDriver was started successfully on port 46631", 0},
        // found by fuzzing: a full stop further on does not end a number cut short
        {"ChromeDriver was started successfully on port 466tlaessig. (os error 10048)\n", 0},
        {"ChromeDriver was started successfully on port .", 0},
        {"ChromeDriver was started successfully on port 65535.", 65535},
        {"ChromeDriver was started successfully on port 65536.", 0},
        {"ChromeDriver was started successfully on port 99999999999999999999.", 0},
        {"", 0},
    };
    for (const Row& row : rows) EXPECT_EQ(chromedriverPort(row.output), row.port) << row.output;
}

TEST(DialectsTest, GeckodriverListensOnlyOnTheChosenPort) {
    struct Row {
        std::string_view output;
        int port;
        bool listens;
    };
    // In the third row 44441 comes before 4444, so a search that gives up at the first longer
    // number would fail.
    const Row rows[] = {
        {"1700000000000\tgeckodriver\tINFO\tListening on 127.0.0.1:4444\n", 4444, true},
        {"1700000000000\tgeckodriver\tINFO\tListening on 127.0.0.1:44441\n", 4444, false},
        {"Listening on 127.0.0.1:44441\nListening on 127.0.0.1:4444", 4444, true},
        {"Listening on [::1]:4444\n", 4444, false},
        {"", 4444, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(geckodriverListens(row.output, row.port), row.listens) << row.output;
    }
}

// EADDRINUSE is 98 on Linux, and its Winsock counterpart is 10048.
TEST(DialectsTest, AddressInUseOnBothPlatforms) {
    EXPECT_TRUE(saysAddressInUse("geckodriver\tERROR\tAddress in use (os error 98)"));
    EXPECT_TRUE(saysAddressInUse("Nur eine Verwendung jeder Socketadresse (os error 10048)"));
    EXPECT_TRUE(saysAddressInUse("Error: AddrInUse"));
    EXPECT_FALSE(saysAddressInUse("Listening on 127.0.0.1:4444"));
}

}  // namespace
}  // namespace quillmarsh::webdriver
