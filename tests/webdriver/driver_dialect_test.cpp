// What the drivers take and print, as they print it.
#include "webdriver/process/driver_dialect.h"

#include <gtest/gtest.h>

#include "testing/chromedriver.h"
namespace quillmarsh::webdriver {
namespace {

// Feeds fixed samples of driver output to announcedPort and saysAddressInUse, and fixed ports and
// extra arguments to driverArguments, without starting a process. The first two tests run tables
// of rows through one expectation each; the third compares whole argument lists. Together they
// cover both directions of the dialect: how a port is handed to each kind of driver, and how the
// port in use, or the failure to get it, is read back from its text.
TEST(DriverDialectTest, AnnouncedPort) {
    struct Row {
        const char* name;
        DriverKind kind;
        std::string output;
        // The port the caller asked for. The Gecko rows yield this number or 0, while a Chrome or
        // Firefox row takes its answer from the text: gecko's line gives 0 there even with 4444
        // chosen.
        int chosen;
        // 0 means that no usable port has been announced, which covers empty output, a number cut
        // short and one above 65535 such as 70000.
        int announced;
    };
    // This banner itself holds "on port 0", so a search that settled for the first "on port" would
    // miss the 39415 announced further down.
    const std::string chromeStart =
        "Starting ChromeDriver 120.0.6099.224 (3587067cc4f8e0b2d7dc0e4a8ad2a7e1d6e8c6b1) on port "
        "0\nOnly local connections are allowed.\nPlease see "
        "https://chromedriver.chromium.org/security-considerations for suggestions on keeping "
        "ChromeDriver safe.\n";
    // Stops right after the colon so that each row supplies its own digits and line ending.
    const std::string geckoLine = "1700000000000\tgeckodriver\tINFO\tListening on 127.0.0.1:";
    // What ends a number differs by kind. Gecko's 4444 counts even without a newline, as the
    // expected number is known beforehand; Chrome's needs its full stop and Firefox's the end of
    // its line, so 369 with nothing after it gives 0.
    const Row rows[] = {
        {"gecko says it listens", DriverKind::Gecko, geckoLine + "4444\n", 4444, 4444},
        {"gecko, not yet a whole line", DriverKind::Gecko, geckoLine + "4444", 4444, 4444},
        {"gecko, nothing yet", DriverKind::Gecko, "", 4444, 0},
        // our port is a prefix of the one it names: another port, maybe another program's
        {"gecko, a longer port", DriverKind::Gecko, geckoLine + "44445\n", 4444, 0},
        {"gecko, another port", DriverKind::Gecko, geckoLine + "5555\n", 4444, 0},
        {"gecko, a longer port first", DriverKind::Gecko,
         geckoLine + "44445\n" + geckoLine + "4444\n", 4444, 4444},
        {"gecko, no port chosen", DriverKind::Gecko, geckoLine + "0\n", 0, 0},
        {"chrome says its port", test::kChromedriver,
         chromeStart + "ChromeDriver was started successfully on port 39415.\n", 0, 39415},
        {"chrome, the fake's wording", test::kChromedriver,
         "Fake remote end was started successfully on port 5555.\n", 0, 5555},
        // the number may still be being written: only its full stop ends it
        {"chrome, line cut short", test::kChromedriver,
         chromeStart + "ChromeDriver was started successfully on port 394", 0, 0},
        // found by fuzzing: a full stop further on does not end a number cut short
        {"chrome, a full stop further on", test::kChromedriver,
         "ChromeDriver was started successfully on port 466tlaessig. (os error 10048)\n", 0, 0},
        {"chrome, no number", test::kChromedriver,
         "ChromeDriver was started successfully on port .\n", 0, 0},
        {"chrome, out of range", test::kChromedriver,
         "ChromeDriver was started successfully on port 70000.\n", 0, 0},
        {"chrome, only the start line", test::kChromedriver, chromeStart, 0, 0},
        {"chrome, gecko's line", test::kChromedriver, geckoLine + "4444\n", 4444, 0},
        {"firefox alone says its port", DriverKind::FirefoxBidi,
         "*** You are running in headless mode.\nWebDriver BiDi listening on "
         "ws://127.0.0.1:36929\n",
         0, 36929},
        {"firefox alone, the line not yet ended", DriverKind::FirefoxBidi,
         "WebDriver BiDi listening on ws://127.0.0.1:369", 0, 0},
        {"firefox alone, no number", DriverKind::FirefoxBidi,
         "WebDriver BiDi listening on ws://127.0.0.1:\n", 0, 0},
        {"firefox alone, out of range", DriverKind::FirefoxBidi,
         "WebDriver BiDi listening on ws://127.0.0.1:70000\n", 0, 0},
        {"firefox alone, gecko's line", DriverKind::FirefoxBidi, geckoLine + "4444\n", 4444, 0},
    };
    for (const auto& row : rows) {
        // The row's name is printed because every row fails at this same line; EXPECT lets the
        // remaining rows run.
        EXPECT_EQ(announcedPort(row.kind, row.output, row.chosen), row.announced) << row.name;
    }
}

// Both wording and error code have to be recognised. The German rows hold no English phrase, so
// the code alone decides them: 10048 in decimal from geckodriver, and the same number as 0x2740
// from chromedriver.
TEST(DriverDialectTest, AddressInUse) {
    struct Row {
        const char* name;
        std::string output;
        bool inUse;
    };
    // The false rows share fragments with the true ones: "os error" with code 13 is another
    // failure, and "Exiting..." also ends chromedriver's complaint about a bad port.
    const Row rows[] = {
        {"geckodriver, Linux", "geckodriver: error: Address already in use (os error 98)\n", true},
        {"geckodriver, error kind", "Error { kind: AddrInUse, message: \"bind\" }", true},
        {"geckodriver, Windows",
         "geckodriver: error: Only one usage of each socket address (protocol/network "
         "address/port) is normally permitted. (os error 10048)\n",
         true},
        // the system's text is localised; its code is not
        {"geckodriver, Windows in German",
         "geckodriver: error: Normalerweise darf jede Socketadresse (Protokoll, Netzwerkadresse "
         "oder Anschluss) nur jeweils einmal verwendet werden. (os error 10048)\n",
         true},
        {"chromedriver, Linux",
         "[1700000000.123][SEVERE]: bind() failed: Address already in use (98)\n"
         "IPv4 port not available. Exiting...\n",
         true},
        {"chromedriver, Windows in German",
         "[1700000000.123][SEVERE]: bind() failed: Normalerweise darf jede Socketadresse "
         "(Protokoll, Netzwerkadresse oder Anschluss) nur jeweils einmal verwendet werden. "
         "(0x2740)\nIPv4 port not available. Exiting...\n",
         true},
        {"the fake", "fake: error: Address in use (os error 98)\n", true},
        {"another failure", "geckodriver: error: Permission denied (os error 13)\n", false},
        {"chromedriver, bad port", "Invalid port. Exiting...\n", false},
        {"nothing", "", false},
    };
    for (const auto& row : rows) EXPECT_EQ(saysAddressInUse(row.output), row.inUse) << row.name;
}

// The arguments for the port come first and the caller's follow in their given order. The lists
// are compared whole, so an extra, missing or moved argument fails.
TEST(DriverDialectTest, Arguments) {
    // Each flag and its value are separate items here, and the WebSocket port is passed as 0
    // beside the chosen 4444.
    EXPECT_EQ(driverArguments(DriverKind::Gecko, 4444, {"--log", "trace"}),
              (std::vector<std::string>{"--host", "127.0.0.1", "--port", "4444", "--websocket-port",
                                        "0", "--log", "trace"}));
    // Flag and value form one item joined by an equals sign. Port 0 is passed on as it is, which
    // leaves the real port to be learnt from the output.
    EXPECT_EQ(driverArguments(test::kChromedriver, 0, {"--verbose"}),
              (std::vector<std::string>{"--port=0", "--verbose"}));
    EXPECT_EQ(driverArguments(DriverKind::FirefoxBidi, 0, {"-profile", "/tmp/p"}),
              (std::vector<std::string>{"--remote-debugging-port", "0", "-profile", "/tmp/p"}));
}

}  // namespace
}  // namespace quillmarsh::webdriver
