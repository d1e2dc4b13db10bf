/*
 * Checks how a raw answer from a WebDriver remote end becomes either a JSON value or an Error,
 * down to the exact error text. Most of the work is in tables: a shared one is run through
 * interpretResponse as a parameterised test, and smaller ones call the scanning, shape-checking
 * and code-parsing functions directly. The long bodies and their expected texts are built as
 * namespace-level strings, and the shared table holds bare pointers into them. Within one source
 * file such objects are initialised from top to bottom, so those strings have to stay defined
 * above the table.
 */
#include "webdriver/response.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <optional>

#include "testing/expect_throw.h"
#include "webdriver/error.h"

namespace quillmarsh::webdriver {
namespace {

// One answer and what must come of it. The pointers own nothing, so what they point at has to
// outlive the test run: literals do, and so do the namespace-level strings. An empty kind means
// success, and then value is parsed; otherwise value is null and code and whole are compared
// instead.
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

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The header is repeated word for word in the expected error texts below, charset included, so a
// change here has to be made there too.
constexpr const char* kJson = "application/json; charset=utf-8";

// {"value": ...} with `depth` levels in all, the outer object counted.
std::string nested(std::size_t depth) {
    // The outer object takes one level, so nested(64) has 63 arrays inside it. A depth of at least
    // 1 is needed, because 0 - 1 wraps round in an unsigned type.
    const std::size_t arrays = depth - 1;
    return R"({"value":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// The deepest answer that is accepted, with one level more on the next line. The two together pin
// the limit from both sides.
const std::string k64Deep = nested(64);
const std::string k65Deep = nested(65);
// What is left of the 64 levels once the outer object is taken off: 63 nested lists.
const std::string k64DeepValue = std::string(63, '[') + std::string(63, ']');
const std::string kBracketsInString = R"({"value":")" + std::string(100, '[') + R"("})";
// The body holds \" and then 100 braces. A scanner that took the escaped quote for the end of the
// string would count those braces as nesting and refuse the answer.
const std::string kBracketsAfterEscapedQuote = R"({"value":"\")" + std::string(100, '{') + R"("})";
const std::string kBracketsInStringValue = "\"" + std::string(100, '[') + "\"";
const std::string kBracketsAfterEscapedQuoteValue = "\"\\\"" + std::string(100, '{') + "\"";
// The string here is a single escaped backslash, so it closes at the very next quote. The 64 lists
// after it are real nesting, and with the object they make 65 levels, one too many.
const std::string kDeepAfterEscapedBackslash =
    R"({"value":"\\","x":)" + std::string(64, '[') + std::string(64, ']') + "}";
// Neither complete JSON nor shallow enough. The table expects TooDeep for it, so the depth has to
// be judged before a parser can complain of the missing end.
const std::string kDeepAndCutShort = R"({"value":)" + std::string(200, '[');

// {"value":[0,0,...]}: the object, the list and `zeros` numbers.
std::string zeros(std::size_t count) {
    // The first zero is written before the loop, which therefore starts at 1: zeros(3) gives
    // [0,0,0]. Count has to be at least 1.
    std::string list = "[0";
    for (std::size_t i = 1; i < count; ++i) list += ",0";
    return list + "]";
}
// The object and the list are values too, which leaves 99998 numbers for a total of exactly
// 100000. By the separator count that is 1 to start with, 2 openings and 99997 commas.
const std::string kValues100000 = zeros(100'000 - 2);
const std::string kValues100000Answer = R"({"value":)" + kValues100000 + "}";
// One more zero makes 100001 values, the smallest answer that must be refused.
const std::string kValues100001Answer = R"({"value":)" + zeros(100'000 - 1) + "}";
// Twice as many commas as the limit on values, but all of them inside one string, so counting
// commas blindly would refuse an answer that holds just two values.
const std::string kCommasInString = R"({"value":")" + std::string(200'000, ',') + R"("})";
const std::string kCommasInStringValue = "\"" + std::string(200'000, ',') + "\"";

// The common start of the expected texts for answers over a limit. What follows it is the limit
// that was passed, then an excerpt of the body.
const std::string kJsonAnswered =
    "Find Element: the remote end answered HTTP 200 (application/json; charset=utf-8) with JSON ";
const std::string kTooDeep =
    kJsonAnswered + "nested deeper than 64 levels, the most the client reads: ";
// The excerpt is the first 120 bytes of the body followed by "...". Here that is 9 for {"value":
// and then 64 opening and 47 closing brackets.
const std::string k65DeepWhole =
    kTooDeep + R"({"value":)" + std::string(64, '[') + std::string(47, ']') + "...";
// The same 120 bytes, with a longer start: 18 up to the second member's colon, 64 opening brackets
// and 38 closing ones.
const std::string kDeepAfterEscapedBackslashWhole =
    kTooDeep + R"({"value":"\\","x":)" + std::string(64, '[') + std::string(38, ']') + "...";
// 9 + 111 makes 120 again; the cut comes before the 200 opening brackets run out.
const std::string kDeepAndCutShortWhole = kTooDeep + R"({"value":)" + std::string(111, '[') + "...";
// {"value":[ takes 10 bytes, and 55 pairs of "0," fill the other 110 of the excerpt.
const std::string kValues100001Whole =
    kJsonAnswered + "of more than 100000 values, the most the client reads: " + R"({"value":[)" +
    [] {
        std::string zeros;
        for (int i = 0; i < 55; ++i) zeros += "0,";
        return zeros;
    }() +
    "...";

// Grouped by outcome: values first, then W3C errors, then answers that are not JSON or not W3C,
// and last the limits on depth and number of values, each tried at the limit and just past it. The
// names become test names, so they must stay different from one another after punctuation is
// replaced.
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

    {"64 levels", 200, kJson, k64Deep.c_str(), std::nullopt, k64DeepValue.c_str(), "", ""},
    {"65 levels", 200, kJson, k65Deep.c_str(), Error::Kind::TooDeep, nullptr, "",
     k65DeepWhole.c_str()},
    // brackets inside strings do not nest
    {"brackets in a string", 200, kJson, kBracketsInString.c_str(), std::nullopt,
     kBracketsInStringValue.c_str(), "", ""},
    {"brackets after an escaped quote", 200, kJson, kBracketsAfterEscapedQuote.c_str(),
     std::nullopt, kBracketsAfterEscapedQuoteValue.c_str(), "", ""},
    // an escaped backslash ends its string's escape, so the quote after it ends the string
    {"deep after an escaped backslash", 200, kJson, kDeepAfterEscapedBackslash.c_str(),
     Error::Kind::TooDeep, nullptr, "", kDeepAfterEscapedBackslashWhole.c_str()},
    {"deep and cut short", 200, kJson, kDeepAndCutShort.c_str(), Error::Kind::TooDeep, nullptr, "",
     kDeepAndCutShortWhole.c_str()},

    {"100000 values", 200, kJson, kValues100000Answer.c_str(), std::nullopt, kValues100000.c_str(),
     "", ""},
    {"100001 values", 200, kJson, kValues100001Answer.c_str(), Error::Kind::TooLarge, nullptr, "",
     kValues100001Whole.c_str()},
    // commas inside strings separate no values
    {"commas in a string", 200, kJson, kCommasInString.c_str(), std::nullopt,
     kCommasInStringValue.c_str(), "", ""},
};

// Needs no fixture state: interpretResponse gets all it works on as arguments.
class ResponseTest : public ::testing::TestWithParam<Case> {};

// Takes one of two paths by the case's kind. A value is compared as parsed JSON, so the spelling
// of escapes and spaces does not matter, while an error is compared field by field and by its
// whole text.
TEST_P(ResponseTest, Interprets) {
    const Case& c = GetParam();
    HttpResponse response{c.status, c.contentType, c.body};
    // The early return also keeps the null value of the error cases away from the parser.
    if (!c.kind) {
        EXPECT_EQ(interpretResponse(response, "Find Element"), nlohmann::json::parse(c.value));
        return;
    }
    try {
        interpretResponse(response, "Find Element");
        // Reached when nothing was thrown. FAIL records the failure and returns from the test; it
        // does not throw, so the handler below does not see it.
        FAIL() << "no error for " << c.body;
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), *c.kind);
        // The code is empty in the table for kinds other than W3C, so this also checks that no
        // code is made up for them.
        EXPECT_EQ(error.details().code, c.code);
        EXPECT_EQ(error.details().httpStatus, c.status);
        EXPECT_EQ(std::string(error.what()), c.whole);
        // The other kinds are left out of this check. The bodies in the table that end in these
        // two kinds are short, so nothing of them is cut; huge ones have a test of their own
        // below.
        if (*c.kind == Error::Kind::NotJson || *c.kind == Error::Kind::NotW3C) {
            EXPECT_EQ(error.details().body, c.body);  // kept whole for whoever reads the failure
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ResponseTest, ::testing::ValuesIn(kCases),
                         [](const auto& caseInfo) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "no such element" becomes no_such_element.
                             std::string name = caseInfo.param.name;
                             for (char& ch : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The table looks at the description as a whole; here the parts are read back one by one, and the
// line break in the stack trace must survive as it came.
TEST(ResponseErrorTest, KeepsMessageStacktraceAndCode) {
    HttpResponse response{
        404, kJson,
        R"({"value":{"error":"no such window","message":"gone","stacktrace":"at x\nat y"}})"};
    try {
        interpretResponse(response, "Switch To Window");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.details().message, "gone");
        EXPECT_EQ(error.details().stacktrace, "at x\nat y");
        EXPECT_EQ(error.kind(), Error::Kind::W3C);
        EXPECT_EQ(error.errorCode(), ErrorCode::NoSuchWindow);
        // An answer did arrive, so no transport failure may be reported along with the W3C error.
        EXPECT_EQ(error.details().transport, TransportFailure::None);
    }
}

// A code outside the standard still makes a W3C error. The enum value says it is unrecognised, and
// the remote end's own words stay readable in the details.
TEST(ResponseErrorTest, UnknownCodeIsUnrecognised) {
    HttpResponse response{500, kJson, R"({"value":{"error":"no such elephant","message":""}})"};
    try {
        interpretResponse(response, "Find Element");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::W3C);
        EXPECT_EQ(error.errorCode(), ErrorCode::Unrecognised);
        EXPECT_EQ(error.details().code, "no such elephant");
    }
}

// Each row puts about a megabyte into a different part of the answer and names the detail that
// should keep its beginning. The description has to stay short as well, since it quotes from the
// same texts.
TEST(ResponseErrorTest, KeepsOnlyTheStartOfHugeTexts) {
    // One byte ahead, so that the bound falls inside a two-byte character.
    const std::string huge = "a" + [] {
        std::string text;
        for (int i = 0; i < 500'000; ++i) text += "\xC3\xA9";
        return text;
    }();
    struct Row {
        const char* name;
        std::string body;
        Error::Kind kind;
        // A pointer to member, so that one loop can check a different detail in each row.
        std::string ErrorDetails::*kept;
    };
    const Row rows[] = {
        {"not JSON", huge, Error::Kind::NotJson, &ErrorDetails::body},
        {"no value", R"({"other":")" + huge + R"("})", Error::Kind::NotW3C, &ErrorDetails::body},
        {"message", R"({"value":{"error":"timeout","message":")" + huge + R"("}})",
         Error::Kind::W3C, &ErrorDetails::message},
        {"stacktrace", R"({"value":{"error":"timeout","stacktrace":")" + huge + R"("}})",
         Error::Kind::W3C, &ErrorDetails::stacktrace},
        {"code", R"({"value":{"error":")" + huge + R"("}})", Error::Kind::W3C, &ErrorDetails::code},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            interpretResponse({500, kJson, row.body}, "Find Element");
            // Unlike FAIL this does not leave the test, so the remaining rows are still tried.
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), row.kind);
            const std::string& kept = error.details().*row.kept;
            // Strictly below the bound, because the character that straddles it is dropped whole;
            // the next check makes sure that little more than that was lost.
            EXPECT_LT(kept.size(), kKeptBytes);
            EXPECT_GT(kept.size(), kKeptBytes - 4);
            // Whole characters only: "a" and then pairs.
            EXPECT_EQ(kept.size() % 2, 1u);
            // The kept texts may be long, but the message a person reads may not grow with them.
            EXPECT_LT(std::string(error.what()).size(), 1000u);
        }
    }
}

// The limit is the deepest level still allowed: [] is one level, so it passes a limit of 1 and
// exceeds a limit of 0. The input need not be valid JSON, since the scan has to cope with whatever
// a remote end sends.
TEST(NestedDeeperThanTest, CountsArraysAndObjectsOutsideStrings) {
    struct Row {
        std::string_view json;
        std::size_t limit;
        bool deeper;
    };
    const Row rows[] = {
        {"", 0, false},
        {"1", 0, false},
        {"[]", 0, true},
        {"[]", 1, false},
        {"[{}]", 1, true},
        {"[][][]", 1, false},  // side by side, not inside one another
        {"]]][[", 1, true},    // stray closings do not make room
        {R"(["[[["])", 1, false},
        {R"(["\"[["])", 1, false},
        {R"(["\\",[]])", 1, true},  // the string ended at its second quote
        {R"("unterminated [[[)", 0, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(nestedDeeperThan(row.json, row.limit), row.deeper)
            << row.json << " " << row.limit;
    }
}

// An upper bound on the values a parse would make: one, and one more for each comma,
// bracket or brace outside strings.
TEST(ValuesAtMostTest, CountsSeparatorsAndOpeningsOutsideStrings) {
    // The count may be higher than what a parse makes but not lower. For ["\\",{}] it is 1 + 2
    // openings + 1 comma = 4, although the list, the string and the object are only 3 values.
    // Empty input still counts as 1.
    const struct {
        std::string_view json;
        std::size_t values;
    } rows[] = {
        {"", 1},
        {"7", 1},
        {"[1,2,3]", 4},
        {R"({"a":{"b":[]}})", 4},
        {R"(["a,b{c[d"])", 2},
        {R"(["\",{}"])", 2},  // the escaped quote keeps the string open
        {R"(["\\",{}])", 4},  // an escaped backslash does not
        {"{}{}{}", 4},
    };
    for (const auto& row : rows) EXPECT_EQ(valuesAtMost(row.json), row.values) << row.json;
}

// Success and failure are brought to one form, a string, so that a single comparison serves both:
// the value taken, or the text of the error thrown.
TEST(AnswerShapeTest, ChecksEachShapeAndDescribesWhatCameInstead) {
    struct Row {
        const char* name;
        std::function<std::string(const nlohmann::json&)> check;
        const char* value;
        const char* result;  // the value taken, or the whole error text
    };
    // The wrappers supply the command name that begins the error text. The session and element
    // checks take no such argument and go into the table as they are.
    const auto string = [](const nlohmann::json& v) { return expectString(v, "Get Current URL"); };
    const auto strings = [](const nlohmann::json& v) {
        std::string joined;
        // Each item is followed by a semicolon, so two handles give "w1;w2;" and an empty list
        // gives an empty string.
        for (const auto& item : expectStrings(v, "Get Window Handles")) joined += item + ";";
        return joined;
    };
    // Besides the type, the descriptions are pinned: singular and plural counts, and at most four
    // member names before "...". The names come out sorted because nlohmann::json keeps object
    // members in key order by default.
    const Row rows[] = {
        {"string", string, R"("http://a.test/")", "http://a.test/"},
        {"string, got number", string, "42", "Get Current URL: expected a string, got 42"},
        {"string, got null", string, "null", "Get Current URL: expected a string, got null"},
        {"string, got object", string, R"({"a":1,"b":[2],"c":{},"d":0,"e":1})",
         R"(Get Current URL: expected a string, got an object with 5 members ("a", "b", "c", "d", ...))"},
        {"string, got list", string, "[1]",
         "Get Current URL: expected a string, got a list of 1 item"},
        {"strings", strings, R"(["w1","w2"])", "w1;w2;"},
        {"strings, empty", strings, "[]", ""},
        {"strings, got string", strings, R"("w1")",
         R"(Get Window Handles: expected a list, got "w1")"},
        {"strings, an item not text", strings, R"(["w1",true])",
         "Get Window Handles: expected a string, got true"},
        {"session", expectSessionId, R"({"sessionId":"s1","capabilities":{}})", "s1"},
        {"session, none", expectSessionId, R"({"capabilities":{}})",
         R"(New Session: the answer has no session id: an object with 1 member ("capabilities"))"},
        {"session, not an object", expectSessionId, "[[[]]]",
         "New Session: the answer has no session id: a list of 1 item"},
        {"session, id not text", expectSessionId, R"({"sessionId":7})",
         "New Session: the session id is not a name but 7"},
        {"session, id empty", expectSessionId, R"({"sessionId":""})",
         R"(New Session: the session id is not a name but "")"},
        {"element", expectElementId, R"({"element-6066-11e4-a52e-4f735466cecf":"e1"})", "e1"},
        // the old JSON Wire Protocol key is not the standard's
        {"element, old key", expectElementId, R"({"ELEMENT":"e1"})",
         R"(Find Element: the answer is not a web element: an object with 1 member ("ELEMENT"))"},
        {"element, got string", expectElementId, R"("e1")",
         R"(Find Element: the answer is not a web element: "e1")"},
        {"element, id empty", expectElementId, R"({"element-6066-11e4-a52e-4f735466cecf":""})",
         R"(Find Element: the answer is not a web element: an object with 1 member ("element-6066-11e4-a52e-4f735466cecf"))"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string result;
        try {
            result = row.check(nlohmann::json::parse(row.value));
        } catch (const Error& error) {
            // Whatever shape was wrong, the kind is the same; just the text tells the cases apart.
            EXPECT_EQ(error.kind(), Error::Kind::NotW3C);
            result = error.what();
        }
        EXPECT_EQ(result, row.result);
    }
}

TEST(AnswerShapeTest, DescribesADeepValueWithoutWalkingIntoIt) {
    // Deeper than the stack takes one call per level: dump() of it overflowed the stack.
    nlohmann::json deep = nullptr;
    // Builds from the inside out, each round wrapping the last value in a new list. The moves are
    // needed: copying a JSON value copies all its levels by recursion, the very thing that the
    // depth here rules out.
    for (int i = 0; i < 100'000; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    // The outermost list has one item, and that count is all the text may depend on.
    EXPECT_THROW_MSG(expectString(deep, "Get Element Text"), Error,
                     "Get Element Text: expected a string, got a list of 1 item");
    const nlohmann::json longText = std::string(1'000'000, 'x');
    // 60 characters are kept from the million, and the dots go inside the closing quote.
    EXPECT_EQ(describeValue(longText), "\"" + std::string(60, 'x') + "...\"");
}

// Walks the table by index and casts the index to the enum, so "no such element", at index 12, has
// to be the enumerator with value 12. A new code must go into the same position in both places.
TEST(ErrorTableTest, EachOfTheStandardsTextsParsesToItsOwnCode) {
    // The standard's table of errors, in its order, which is the codes' order.
    const std::string_view texts[] = {
        "element click intercepted",
        "element not interactable",
        "insecure certificate",
        "invalid argument",
        "invalid cookie domain",
        "invalid element state",
        "invalid selector",
        "invalid session id",
        "javascript error",
        "move target out of bounds",
        "no such alert",
        "no such cookie",
        "no such element",
        "no such frame",
        "no such window",
        "no such shadow root",
        "script timeout",
        "session not created",
        "stale element reference",
        "detached shadow root",
        "timeout",
        "unable to set cookie",
        "unable to capture screen",
        "unexpected alert open",
        "unknown command",
        "unknown error",
        "unknown method",
        "unsupported operation",
    };
    // Unrecognised has to come directly after the last real code, as its value is then the number
    // of texts. A code added to the enum alone stops the build here.
    static_assert(std::size(texts) == static_cast<std::size_t>(ErrorCode::Unrecognised));
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(parseErrorCode(texts[i]), static_cast<ErrorCode>(i)) << texts[i];
    }
    // Only the exact text counts.
    for (const char* text : {"No Such Element", "no such element ", "no such", ""}) {
        EXPECT_EQ(parseErrorCode(text), ErrorCode::Unrecognised) << text;
    }
}

// Covers the way from a body through interpretResponse to errorCode(), where the test above calls
// the parser alone. The last row shows that an unlisted text comes through as well.
TEST(ErrorTableTest, AnErrorAnswerCarriesTheCodeItNames) {
    struct Row {
        const char* text;
        ErrorCode code;
    };
    const Row rows[] = {
        {"no such element", ErrorCode::NoSuchElement},
        {"no such window", ErrorCode::NoSuchWindow},
        {"invalid session id", ErrorCode::InvalidSessionId},
        {"timeout", ErrorCode::Timeout},
        {"stale element reference", ErrorCode::StaleElementReference},
        {"element not interactable", ErrorCode::ElementNotInteractable},
        {"element click intercepted", ErrorCode::ElementClickIntercepted},
        {"invalid selector", ErrorCode::InvalidSelector},
        {"invalid argument", ErrorCode::InvalidArgument},
        {"session not created", ErrorCode::SessionNotCreated},
        {"unknown error", ErrorCode::UnknownError},
        {"flux capacitor", ErrorCode::Unrecognised},
    };
    for (const auto& row : rows) {
        // The doubled braces make objects. nlohmann::json reads a list of pairs that start with a
        // string as an object, so this dumps as {"value":{"error":"timeout"}} for the timeout row.
        HttpResponse response{500, kJson, nlohmann::json{{"value", {{"error", row.text}}}}.dump()};
        try {
            interpretResponse(response, "Find Element");
            ADD_FAILURE() << "no error for " << row.text;
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), Error::Kind::W3C) << row.text;
            EXPECT_EQ(error.errorCode(), row.code) << row.text;
            EXPECT_EQ(error.details().code, row.text);
        }
    }
}

}  // namespace
}  // namespace quillmarsh::webdriver
