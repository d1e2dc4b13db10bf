#include "webdriver/response.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {
namespace {

struct Case {
    const char* name;
    long status;
    const char* contentType;
    const char* body;
    std::optional<Error::Kind> kind;  // empty: a value
    const char* value;                // the value, as JSON, when there is one
    const char* code;                 // the W3C code kept, when a W3C error
    const char* whole;                // the whole description, when an error
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* kJson = "application/json; charset=utf-8";

const Case kCases[] = {
    {"null value", 200, kJson, R"({"value":null})", std::nullopt, "null", "", ""},
    {"string value", 200, kJson, R"({"value":"http://a.test/"})", std::nullopt,
     R"("http://a.test/")", "", ""},
    // chromedriver escapes markup in text; it must come back as the characters
    {"escaped text", 200, kJson, R"({"value":"\u003Cb\u003E \u0026 \u00e9 \ud83d\ude00"})",
     std::nullopt, "\"<b> & \xC3\xA9 \xF0\x9F\x98\x80\"", "", ""},
    {"element", 200, kJson, R"({"value":{"element-6066-11e4-a52e-4f735466cecf":"e1"}})",
     std::nullopt, R"({"element-6066-11e4-a52e-4f735466cecf":"e1"})", "", ""},
    // the content type is not trusted either way: the body decides
    {"json as text/plain", 200, "text/plain", R"({"value":[]})", std::nullopt, "[]", "", ""},
    {"extra members", 200, kJson, R"({"sessionId":"s","status":0,"value":1})", std::nullopt, "1",
     "", ""},

    {"no such element", 404, kJson,
     R"j({"value":{"error":"no such element","message":"no such element: Unable to locate element\n  (Session info: chrome=156)","stacktrace":"#0 0x1"}})j",
     Error::Kind::W3C, nullptr, "no such element",
     "Find Element: no such element (Unable to locate element | (Session info: chrome=156))"},
    {"invalid session id", 404, kJson,
     R"({"value":{"error":"invalid session id","message":"","stacktrace":""}})", Error::Kind::W3C,
     nullptr, "invalid session id", "Find Element: invalid session id"},
    {"timeout", 500, kJson, R"({"value":{"error":"timeout","message":"page load"}})",
     Error::Kind::W3C, nullptr, "timeout", "Find Element: timeout (page load)"},
    {"unknown code", 500, kJson, R"({"value":{"error":"flux capacitor","message":"1.21 GW"}})",
     Error::Kind::W3C, nullptr, "flux capacitor",
     "Find Element: unrecognised WebDriver error flux capacitor (1.21 GW)"},
    {"error without message", 400, kJson, R"({"value":{"error":"invalid argument"}})",
     Error::Kind::W3C, nullptr, "invalid argument", "Find Element: invalid argument"},

    {"html proxy page", 502, "text/html", "<html><body><h1>502 Bad Gateway</h1>\n</body></html>",
     Error::Kind::NotJson, nullptr, "",
     "Find Element: the remote end answered HTTP 502 (text/html) with a body that is not JSON: "
     "<html><body><h1>502 Bad Gateway</h1> | </body></html>"},
    {"empty body", 200, "", "", Error::Kind::NotJson, nullptr, "",
     "Find Element: the remote end answered HTTP 200 with a body that is not JSON (empty)"},
    {"cut short", 200, kJson, R"({"value":{"a")", Error::Kind::NotJson, nullptr, "",
     "Find Element: the remote end answered HTTP 200 (application/json; charset=utf-8) with a "
     R"(body that is not JSON: {"value":{"a")"},
    {"no value member", 200, kJson, R"({"sessionId":"s","status":0})", Error::Kind::NotW3C, nullptr,
     "",
     "Find Element: the remote end answered HTTP 200 (application/json; charset=utf-8) with JSON "
     R"(that has no "value" member: {"sessionId":"s","status":0})"},
    {"not an object", 200, kJson, "[1,2]", Error::Kind::NotW3C, nullptr, "",
     "Find Element: the remote end answered HTTP 200 (application/json; charset=utf-8) with JSON "
     R"(that has no "value" member: [1,2])"},
    {"error status without error", 500, kJson, R"({"value":"boom"})", Error::Kind::NotW3C, nullptr,
     "",
     "Find Element: the remote end answered HTTP 500 (application/json; charset=utf-8) without a "
     R"(W3C error: {"value":"boom"})"},
    {"error code not text", 404, kJson, R"({"value":{"error":7}})", Error::Kind::NotW3C, nullptr,
     "",
     "Find Element: the remote end answered HTTP 404 (application/json; charset=utf-8) without a "
     R"(W3C error: {"value":{"error":7}})"},
};

class ResponseTest : public ::testing::TestWithParam<Case> {};

TEST_P(ResponseTest, Interprets) {
    const Case& c = GetParam();
    HttpResponse response{c.status, c.contentType, c.body};
    if (!c.kind) {
        EXPECT_EQ(interpretResponse(response, "Find Element"), nlohmann::json::parse(c.value));
        return;
    }
    try {
        interpretResponse(response, "Find Element");
        FAIL() << "no error for " << c.body;
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), *c.kind);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.httpStatus(), c.status);
        EXPECT_EQ(std::string(error.what()), c.whole);
        if (*c.kind == Error::Kind::NotJson || *c.kind == Error::Kind::NotW3C) {
            EXPECT_EQ(error.body(), c.body);  // kept whole for whoever reads the failure
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ResponseTest, ::testing::ValuesIn(kCases),
                         [](const auto& caseInfo) {
                             std::string name = caseInfo.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(ResponseErrorTest, KeepsMessageAndStacktraceAndAnswersPredicates) {
    HttpResponse response{
        404, kJson,
        R"({"value":{"error":"no such window","message":"gone","stacktrace":"at x\nat y"}})"};
    try {
        interpretResponse(response, "Switch To Window");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "gone");
        EXPECT_EQ(error.stacktrace(), "at x\nat y");
        EXPECT_TRUE(error.isNoSuchWindow());
        EXPECT_FALSE(error.isNoSuchElement());
        EXPECT_FALSE(error.isUnrecognisedCode());
        EXPECT_FALSE(error.isConnectionRefused());
    }
}

TEST(ResponseErrorTest, UnknownCodeMatchesNoPredicate) {
    HttpResponse response{500, kJson, R"({"value":{"error":"no such elephant","message":""}})"};
    try {
        interpretResponse(response, "Find Element");
        FAIL();
    } catch (const Error& error) {
        EXPECT_TRUE(error.isUnrecognisedCode());
        EXPECT_FALSE(error.isNoSuchElement());
        EXPECT_EQ(error.code(), "no such elephant");
    }
}

TEST(ErrorTableTest, EveryCodeRoundTripsThroughItsText) {
    std::set<std::string_view> texts;
    for (int i = 0; i < static_cast<int>(ErrorCode::Unrecognised); ++i) {
        const auto code = static_cast<ErrorCode>(i);
        const std::string_view text = errorCodeText(code);
        EXPECT_FALSE(text.empty()) << i;
        EXPECT_EQ(parseErrorCode(text), code) << text;
        EXPECT_TRUE(texts.insert(text).second) << "twice: " << text;
        const int status = errorCodeStatus(code);
        EXPECT_TRUE(status == 400 || status == 404 || status == 405 || status == 500) << text;
    }
    EXPECT_EQ(texts.size(), 28u);  // the standard's table of errors
    EXPECT_EQ(errorCodeText(ErrorCode::Unrecognised), "");
    EXPECT_EQ(errorCodeStatus(ErrorCode::Unrecognised), 0);
}

TEST(ErrorTableTest, TextsTheClientMeetsParseToTheirCodeAndStatus) {
    struct Row {
        const char* text;
        ErrorCode code;
        int status;
    };
    const Row rows[] = {
        {"no such element", ErrorCode::NoSuchElement, 404},
        {"no such window", ErrorCode::NoSuchWindow, 404},
        {"invalid session id", ErrorCode::InvalidSessionId, 404},
        {"invalid selector", ErrorCode::InvalidSelector, 400},
        {"invalid argument", ErrorCode::InvalidArgument, 400},
        {"element click intercepted", ErrorCode::ElementClickIntercepted, 400},
        {"stale element reference", ErrorCode::StaleElementReference, 404},
        {"session not created", ErrorCode::SessionNotCreated, 500},
        {"timeout", ErrorCode::Timeout, 500},
        {"script timeout", ErrorCode::ScriptTimeout, 500},
        {"unknown method", ErrorCode::UnknownMethod, 405},
        {"unsupported operation", ErrorCode::UnsupportedOperation, 500},
        // only the exact text counts
        {"No Such Element", ErrorCode::Unrecognised, 0},
        {"no such element ", ErrorCode::Unrecognised, 0},
        {"no such", ErrorCode::Unrecognised, 0},
        {"", ErrorCode::Unrecognised, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseErrorCode(row.text), row.code) << row.text;
        EXPECT_EQ(errorCodeStatus(parseErrorCode(row.text)), row.status) << row.text;
    }
}

TEST(ErrorTableTest, EachPredicateAnswersForItsCodeOnly) {
    using Predicate = bool (Error::*)() const;
    struct Row {
        const char* text;
        Predicate predicate;
    };
    const Row rows[] = {
        {"no such element", &Error::isNoSuchElement},
        {"no such window", &Error::isNoSuchWindow},
        {"invalid session id", &Error::isInvalidSessionId},
        {"timeout", &Error::isTimeout},
        {"stale element reference", &Error::isStaleElementReference},
        {"element not interactable", &Error::isElementNotInteractable},
        {"element click intercepted", &Error::isElementClickIntercepted},
        {"invalid selector", &Error::isInvalidSelector},
        {"invalid argument", &Error::isInvalidArgument},
        {"session not created", &Error::isSessionNotCreated},
        {"unknown error", &Error::isUnknownError},
        {"flux capacitor", &Error::isUnrecognisedCode},
    };
    for (const auto& answered : rows) {
        HttpResponse response{500, kJson,
                              nlohmann::json{{"value", {{"error", answered.text}}}}.dump()};
        try {
            interpretResponse(response, "Find Element");
            ADD_FAILURE() << "no error for " << answered.text;
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCode(), parseErrorCode(answered.text));
            for (const auto& asked : rows) {
                EXPECT_EQ((error.*asked.predicate)(), &asked == &answered)
                    << answered.text << " asked as " << asked.text;
            }
        }
    }
    // Not a W3C error at all: no code predicate answers, whatever the kind.
    const Error transport(Error::Kind::Transport, "GET http://127.0.0.1:1/status got no answer");
    for (const auto& asked : rows) EXPECT_FALSE((transport.*asked.predicate)()) << asked.text;
}

TEST(OneLineTest, FoldsLinesAndCutsLongText) {
    struct Row {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    const Row rows[] = {
        {"plain", 300, "plain"},    {"first\n  second\r\nthird\n", 300, "first | second | third"},
        {"\n\nlead", 300, "lead"},  {"abcdefgh", 4, "abcd..."},
        {"ab\xC3\xA9", 3, "ab..."},  // never half of "é"
    };
    for (const auto& row : rows) EXPECT_EQ(oneLine(row.in, row.limit), row.out) << row.in;
}

}  // namespace
}  // namespace quillmarsh::webdriver
