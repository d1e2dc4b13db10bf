// What the client reads from a WebDriver BiDi remote end, and the profile it gives a
// Firefox it starts alone.
#include "webdriver/bidi/bidi_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "testing/environment_set.h"
#include "testing/temp_dir.h"
#include "webdriver/firefox/firefox_defaults.h"
#include "webdriver/firefox/firefox_profile.h"
#include "webdriver/process/child_process.h"
#include "webdriver/session.h"

namespace quillmarsh::webdriver {
namespace {

// One body field serves all three types: a success's result, an event's params, or an error's
// code, message and stacktrace. An error that leaves out its message or stacktrace gets an empty
// string for it, so readers of the body find all three keys.
TEST(BidiMessageTest, ParsesWhatFirefoxSends) {
    struct Row {
        const char* name;
        std::string text;
        BidiMessage::Type type;
        // 0 where the message answers no command: an event, or an error whose id is null.
        std::uint64_t id;
        const char* method;
        nlohmann::json body;
    };
    // The largest id, 9007199254740991, is 2^53 - 1, the last of the integers a double holds
    // without two sharing one value; it has to equal kMaxBidiId. The next number up is refused in
    // the test below.
    const Row rows[] = {
        {"success",
         R"({"type":"success","id":7,"result":{"nodes":[]}})",
         BidiMessage::Type::Success,
         7,
         "",
         {{"nodes", nlohmann::json::array()}}},
        {"largest id", R"({"type":"success","id":9007199254740991,"result":{}})",
         BidiMessage::Type::Success, kMaxBidiId, "", nlohmann::json::object()},
        {"error",
         R"({"type":"error","id":3,"error":"no such frame","message":"gone"})",
         BidiMessage::Type::Error,
         3,
         "",
         {{"error", "no such frame"}, {"message", "gone"}, {"stacktrace", ""}}},
        {"error about no command",
         R"({"type":"error","id":null,"error":"invalid argument"})",
         BidiMessage::Type::Error,
         0,
         "",
         {{"error", "invalid argument"}, {"message", ""}, {"stacktrace", ""}}},
        {"event",
         R"({"type":"event","method":"browsingContext.load","params":{"context":"c","navigation":"n"}})",
         BidiMessage::Type::Event,
         0,
         "browsingContext.load",
         {{"context", "c"}, {"navigation", "n"}}},
    };
    for (const auto& row : rows) {
        const BidiMessage message = parseBidiMessage(row.text, "Find Element");
        EXPECT_EQ(message.type, row.type) << row.name;
        EXPECT_EQ(message.id, row.id) << row.name;
        EXPECT_EQ(message.method, row.method) << row.name;
        EXPECT_EQ(message.body, row.body) << row.name;
    }
}

// The kind tells how far reading got: NotJson when the text does not parse, NotW3C when it parses
// but has the wrong shape, TooDeep when the nesting passes the limit. The text names the command
// being waited on and quotes what came, or says that it was empty.
TEST(BidiMessageTest, RefusesWhatIsNoBidiMessage) {
    struct Row {
        std::string text;
        Error::Kind kind;
        std::string what;
    };
    // One level past the limit of 64, and 130 characters long. The expected text quotes 65 opening
    // and 55 closing brackets before the dots, so a quoted message is cut after 120 characters.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    const Row rows[] = {
        {"", Error::Kind::NotJson,
         "Find Element: the remote end sent a message that is not JSON (empty)"},
        {"{\"type\":", Error::Kind::NotJson,
         "Find Element: the remote end sent a message that is not JSON: {\"type\":"},
        {"[1]", Error::Kind::NotW3C,
         "Find Element: the remote end sent a message that is not a JSON object: [1]"},
        {R"({"id":1,"result":{}})", Error::Kind::NotW3C,
         R"(Find Element: the remote end sent a message of no BiDi type: {"id":1,"result":{}})"},
        {R"({"type":"success","result":{}})", Error::Kind::NotW3C,
         R"(Find Element: the remote end sent a message of type success without an id and a result: {"type":"success","result":{}})"},
        {R"({"type":"success","id":-1,"result":{}})", Error::Kind::NotW3C,
         R"(Find Element: the remote end sent a message of type success without an id and a result: {"type":"success","id":-1,"result":{}})"},
        {R"({"type":"success","id":9007199254740992,"result":{}})", Error::Kind::NotW3C,
         R"(Find Element: the remote end sent a message of type success without an id and a result: {"type":"success","id":9007199254740992,"result":{}})"},
        {R"({"type":"success","id":1,"result":[]})", Error::Kind::NotW3C,
         R"(Find Element: the remote end sent a message of type success without an id and a result: {"type":"success","id":1,"result":[]})"},
        {R"({"type":"error","id":1,"error":5})", Error::Kind::NotW3C,
         R"(Find Element: the remote end sent a message of type error without an error code: {"type":"error","id":1,"error":5})"},
        {R"({"type":"error","id":"1","error":"x"})", Error::Kind::NotW3C,
         R"(Find Element: the remote end sent a message of type error with an id no command has: {"type":"error","id":"1","error":"x"})"},
        {R"({"type":"event","params":{}})", Error::Kind::NotW3C,
         R"(Find Element: the remote end sent a message of type event without a method and params: {"type":"event","params":{}})"},
        {deep, Error::Kind::TooDeep,
         "Find Element: the remote end sent a message with JSON nested deeper than 64 levels, the "
         "most the client reads: " +
             std::string(65, '[') + std::string(55, ']') + "..."},
    };
    for (const auto& row : rows) {
        try {
            parseBidiMessage(row.text, "Find Element");
            // A non-fatal failure, so the rows after a message wrongly taken are still tried.
            ADD_FAILURE() << row.text << " was taken";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), row.kind) << row.text;
            EXPECT_EQ(std::string(error.what()), row.what) << row.text;
        }
    }
}

// A BiDi error becomes the same Error a classic command throws: the code string turns into an
// ErrorCode, and the message goes in parentheses after the command and the code.
TEST(BidiMessageTest, ErrorsReadAsClassicOnes) {
    const BidiMessage message = parseBidiMessage(
        R"({"type":"error","id":2,"error":"no such element","message":"Unable to locate element: #x","stacktrace":"at a"})",
        "Find Element");
    const Error error = bidiError(message, "Find Element");
    EXPECT_EQ(error.kind(), Error::Kind::W3C);
    EXPECT_EQ(error.errorCode(), ErrorCode::NoSuchElement);
    EXPECT_EQ(std::string(error.what()),
              "Find Element: no such element (Unable to locate element: #x)");
    // The stacktrace is kept in the details only; the exact text expected above has no trace of
    // it.
    EXPECT_EQ(error.details().stacktrace, "at a");
}

// Compared as text, so the key order and the absence of blanks count as well as the values.
TEST(BidiMessageTest, CommandsAreOneJsonObject) {
    EXPECT_EQ(bidiCommand(4, "browsingContext.getTree", {{"maxDepth", 0}}),
              R"({"id":4,"method":"browsingContext.getTree","params":{"maxDepth":0}})");
}

TEST(FirefoxProfileTest, PrefsAsUserJsLines) {
    const nlohmann::json prefs = {{"network.proxy.type", 1},
                                  {"network.proxy.http", "127.0.0.1"},
                                  {"a.quote", "say \"hi\"\\"},
                                  {"b.flag", false},
                                  {"c.float", 1.5},
                                  {"d.list", {1, 2}}};
    // In the object's order (nlohmann sorts keys); what a pref cannot hold is left out.
    EXPECT_EQ(userPrefs(prefs),
              "user_pref(\"a.quote\", \"say \\\"hi\\\"\\\\\");\n"
              "user_pref(\"b.flag\", false);\n"
              "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
              "user_pref(\"network.proxy.type\", 1);\n");
    // Prefs that are not an object give no lines and no error.
    EXPECT_EQ(userPrefs(nlohmann::json::array()), "");
}

TEST(FirefoxProfileTest, ProfileAndArgumentsFromTheCapabilities) {
    const test::TempDir tmp;
    // The 7 among the args is there on purpose: it is not a string, and the arguments expected
    // further down do not have it.
    const nlohmann::json capabilities = {
        {"browserName", "firefox"},
        {"moz:firefoxOptions",
         {{"args", {"-headless", 7}}, {"prefs", {{"browser.startup.page", 1}}}}}};
    // The lambda ends the life of the TMPDIR setting as soon as the profile is made, and lets
    // profile be const.
    const std::filesystem::path profile = [&] {
        const test::EnvironmentSet own("TMPDIR", tmp.path().string());
        return makeFirefoxProfile(capabilities);
    }();
    EXPECT_EQ(profile.parent_path(), tmp.path());
    EXPECT_TRUE(profile.filename().string().starts_with("quillmarsh-firefox-"));
    // Whatever the umask, no other user reads what Firefox keeps there.
    EXPECT_EQ(std::filesystem::status(profile).permissions(), std::filesystem::perms::owner_all);
    std::ifstream in(profile / "user.js");
    std::stringstream text;
    text << in.rdbuf();
    // The automation's prefs first, the session's after them, so that they win.
    const std::string js = text.str();
    // The same pref with two values, 0 from the automation and 1 from the capabilities above, so
    // each search can only find its own line.
    const auto automation = js.find("user_pref(\"browser.startup.page\", 0);");
    const auto own = js.find("user_pref(\"browser.startup.page\", 1);");
    EXPECT_NE(js.find("user_pref(\"app.update.disabledForTesting\", true);"), std::string::npos);
    // Both must be found before their places are compared: a missing own would be npos, the
    // largest size_t, and the less-than check would pass.
    ASSERT_NE(automation, std::string::npos);
    ASSERT_NE(own, std::string::npos);
    EXPECT_LT(automation, own);

    // The fixed arguments come first, then the session's; without moz:firefoxOptions, as in the
    // next check, only the fixed ones remain.
    EXPECT_EQ(firefoxArguments(profile, capabilities),
              (std::vector<std::string>{"-no-remote", "-profile", profile.string(), "-headless"}));
    EXPECT_EQ(firefoxArguments(profile, {{"browserName", "firefox"}}),
              (std::vector<std::string>{"-no-remote", "-profile", profile.string()}));
    // A binary named in the capabilities wins over the name given as second argument. Without one,
    // that name is looked up as findExecutable does it, and a name not found gives an empty
    // string.
    EXPECT_EQ(firefoxBinary({{"moz:firefoxOptions", {{"binary", "/opt/ff/firefox"}}}}, "firefox"),
              "/opt/ff/firefox");
    EXPECT_EQ(firefoxBinary({}, "quillmarsh-no-such-firefox"), "");
    EXPECT_EQ(firefoxBinary({}, "sh"), findExecutable("sh"));
    // Needed for the check above to mean anything, since two empty results would be equal too.
    EXPECT_NE(findExecutable("sh"), "");
}

// The automation's prefs and the program's own are one table: a name in both would
// leave one row dead, whichever of the two is written last.
TEST(FirefoxProfileTest, TheProgramsProfileSetsEachPrefOnce) {
    const test::TempDir tmp;
    const std::filesystem::path profile = [&] {
        const test::EnvironmentSet own("TMPDIR", tmp.path().string());
        // The capabilities the program itself starts Firefox with, not ones made up for the test,
        // so a pref added there is covered here.
        return makeFirefoxProfile(Browser::firefox().capabilities);
    }();
    std::ifstream in(profile / "user.js");
    std::map<std::string, int> times;
    for (std::string line; std::getline(in, line);) {
        // The name stands between the line's first two quotes. In user_pref("b.flag", false); they
        // are at 10 and 17, so the name is the 6 characters from 11. A line of another form stops
        // the test rather than being counted under a wrong name.
        const auto open = line.find('"');
        const auto close = line.find('"', open + 1);
        ASSERT_TRUE(line.starts_with("user_pref(\"") && close != std::string::npos) << line;
        ++times[line.substr(open + 1, close - open - 1)];
    }
    // Also rules out an unread or empty user.js, which would leave the map empty and the loop
    // below with nothing to check.
    EXPECT_GT(times.size(), firefoxDefaultPrefs().size());  // the automation's are there too
    for (const auto& [name, count] : times) EXPECT_EQ(count, 1) << name;
}

// Set but empty, TMPDIR names no folder: the system's serves.
TEST(FirefoxProfileTest, AnEmptyTmpdirMeansTheSystemsFolder) {
    // Declared outside the try, so that the checks run after the empty TMPDIR setting has gone out
    // of scope, whether or not making the profile threw.
    std::filesystem::path profile;
    std::string failure;
    try {
        const test::EnvironmentSet empty("TMPDIR", "");
        profile = makeFirefoxProfile({{"browserName", "firefox"}});
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Fatal, because after a failure profile is still an empty path and the lines below would work
    // on that.
    ASSERT_EQ(failure, "");
    EXPECT_EQ(profile.parent_path(), std::filesystem::path("/tmp"));
    EXPECT_TRUE(std::filesystem::exists(profile / "user.js"));
    // No TempDir holds this profile, so the test removes it itself. The two checks above are
    // non-fatal, so this line is reached even when they fail.
    std::filesystem::remove_all(profile);
}

}  // namespace
}  // namespace quillmarsh::webdriver
