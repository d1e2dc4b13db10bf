/*
 * Turns a remote end's HTTP answer into the JSON value it carries, or into an Error that says what
 * was wrong with it. interpretResponse measures the raw text first, parses it, and then either
 * hands back the "value" member or throws what w3cError builds from it. The expect functions take
 * such a value and check that it has the shape a command needs, using describeValue to word their
 * complaint. Text from the remote end is shortened before it goes into a message.
 */
#include "webdriver/response.h"

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

namespace {

// The element reference key of the standard's web element.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Gives for instance "HTTP 502 (text/html)", or just "HTTP 502" when no content type came.
std::string describeAnswer(const HttpResponse& response) {
    std::string text = "HTTP " + std::to_string(response.status);
    if (!response.contentType.empty()) text += " (" + oneLine(response.contentType, 120) + ")";
    return text;
}

// Appended, not "\"" + text: GCC 12 at -O2 warns falsely (-Wrestrict) on that.
std::string quoted(std::string_view text, std::size_t limit) {
    std::string out(1, '"');
    out.append(oneLine(text, limit)).append(1, '"');
    return out;
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Calls visit with each character of json that stands outside a string (the quote that opens
// one included), until it returns false. Whether the text is JSON is the parser's to say.
template <typename Visit>
void forEachOutsideStrings(std::string_view json, Visit visit) {
    // In ["a\"]"] the visitor sees the first bracket, the opening quote and the last bracket. The
    // backslash sets escaped, so the quote after it does not end the string and the bracket behind
    // that still counts as text.
    bool inString = false;
    bool escaped = false;
    for (char c : json) {
        if (!inString) {
            inString = c == '"';
            if (!visit(c)) return;
        } else if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = false;
        }
    }
}

}  // namespace

// Tracks open brackets without telling the two kinds apart. With a limit of 2, [[1]] reaches depth
// 2 and passes; the third bracket of [[[1]]] makes it 3, which stops the scan at once, so the rest
// of a long body is not read.
bool nestedDeeperThan(std::string_view json, std::size_t limit) {
    std::size_t depth = 0;
    bool deeper = false;
    forEachOutsideStrings(json, [&](char c) {
        if (c == '[' || c == '{') {
            deeper = ++depth > limit;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;  // one too many is not JSON; the parser says so
        }
        return !deeper;
    });
    return deeper;
}

// An upper bound found without parsing: after the outermost value, each further one follows a
// comma or is the first in its container. [1,2] gives 1 + 1 + 1 = 3, the list and its two numbers;
// an empty list gives 2, one too many. Member names are not counted.
std::size_t valuesAtMost(std::string_view json) {
    std::size_t count = 1;
    forEachOutsideStrings(json, [&](char c) {
        if (c == ',' || c == '[' || c == '{') ++count;
        return true;
    });
    return count;
}

nlohmann::json interpretResponse(const HttpResponse& response, std::string_view command) {
    const std::string context(command);
    Error::Details details;
    details.httpStatus = response.status;
    // Every text about the body comes from its start, never from a parsed value.
    const auto unusable = [&](Error::Kind kind, const std::string& why, bool excerpt) {
        // Fills the details shared by the throws below, so it is called only when one of them is
        // due. The body is kept there even if the message has no excerpt.
        details.body = keptPrefix(response.body);
        std::string what = context + ": the remote end answered " + describeAnswer(response) + why;
        if (excerpt) {
            const std::string start = oneLine(details.body, 120);
            what += start.empty() ? std::string(" (empty)") : ": " + start;
        }
        return Error(kind, what, details);
    };

    // Before parsing: the parser itself keeps its stack on the heap, but much of what
    // one can do with a deep value recurses, and a parsed value takes many times the
    // room of its text.
    if (nestedDeeperThan(response.body, kMaxAnswerDepth)) {
        throw unusable(Error::Kind::TooDeep,
                       " with JSON nested deeper than " + std::to_string(kMaxAnswerDepth) +
                           " levels, the most the client reads",
                       true);
    }

    if (valuesAtMost(response.body) > kMaxAnswerValues) {
        throw unusable(Error::Kind::TooLarge,
                       " with JSON of more than " + std::to_string(kMaxAnswerValues) +
                           " values, the most the client reads",
                       true);
    }

    // The false makes the parser return a discarded value instead of throwing its own exception,
    // so callers see an Error here as well. An empty body has depth 0 and counts as one value, and
    // is turned away at this point.
    nlohmann::json document = nlohmann::json::parse(response.body, nullptr, false);
    if (document.is_discarded()) {
        throw unusable(Error::Kind::NotJson, " with a body that is not JSON", true);
    }

    auto value = document.is_object() ? document.find("value") : document.end();
    // Checked before the status: valid JSON such as [1] is refused here even with HTTP 200.
    if (!document.is_object() || value == document.end()) {
        throw unusable(Error::Kind::NotW3C, " with JSON that has no \"value\" member", true);
    }

    // document ends with this function, so its value is moved out rather than copied. A null value
    // is returned like any other. Statuses outside 200 to 299, redirects included, must carry an
    // error object.
    if (response.status >= 200 && response.status < 300) return std::move(*value);

    // The order matters: [] on an object that is not const would insert a missing "error" as null,
    // so contains() is asked first.
    if (!value->is_object() || !value->contains("error") || !(*value)["error"].is_string()) {
        throw unusable(Error::Kind::NotW3C, " without a W3C error", true);
    }

    // The views passed here point into document, which lives until the Error has been built.
    throw w3cError(context, stringMember(*value, "error"), stringMember(*value, "message"),
                   stringMember(*value, "stacktrace"), response.status);
}

// Returns a view into the object's own string, valid only while that object lives unchanged. A
// missing member and one that is not a string both come back empty, so the caller cannot tell them
// apart.
std::string_view stringMember(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

// Code, message and stack trace are cut by keptPrefix before anything is derived from them, so the
// parsed code and the network failure are judged from the kept text. The raw code stays in the
// summary even when it is unrecognised.
Error w3cError(std::string_view command, std::string_view code, std::string_view message,
               std::string_view stacktrace, long httpStatus) {
    Error::Details details;
    details.httpStatus = httpStatus;
    details.code = keptPrefix(code);
    details.w3c = parseErrorCode(details.code);
    details.message = keptPrefix(message);
    details.stacktrace = keptPrefix(stacktrace);
    details.network = networkFailureIn(details.message);
    details.command = command;
    std::string what = std::string(command) + ": ";
    if (details.w3c == ErrorCode::Unrecognised) what += "unrecognised WebDriver error ";
    what += details.code.empty() ? std::string("(empty error code)") : oneLine(details.code, 120);
    if (!details.message.empty()) {
        std::string text = oneLine(details.message);
        // chromedriver repeats the code at the start of its message.
        if (text.rfind(details.code + ": ", 0) == 0) text.erase(0, details.code.size() + 2);
        // With code "timeout", the message "timeout: renderer gone" loses 7 + 2 characters and the
        // summary ends in "timeout (renderer gone)". If nothing is left, the brackets are dropped
        // too.
        if (!text.empty()) what += " (" + text + ")";
    }
    return Error(Error::Kind::W3C, what, details);
}

// Describes lists and objects by size, not content, so that an error about a large answer stays
// short.
std::string describeValue(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::string:
            return quoted(value.get_ref<const std::string&>(), 60);
        case nlohmann::json::value_t::array:
            return "a list of " + plural(value.size(), "item", "items");
        case nlohmann::json::value_t::object: {
            std::string text = "an object with " + plural(value.size(), "member", "members");
            std::size_t shown = 0;
            for (auto it = value.begin(); it != value.end() && shown < 4; ++it, ++shown) {
                text += shown == 0 ? " (" : ", ";
                text += quoted(it.key(), 40);
            }
            // For 6 members the loop stops with shown at 4, and 6 > 4 adds the dots; for 2 members
            // the bracket just closes. An empty object never opened one.
            if (shown > 0) text += value.size() > shown ? ", ...)" : ")";
            return text;
        }
        case nlohmann::json::value_t::discarded:
            return "nothing";
        default:
            return value.dump();  // a number or a boolean
    }
}

std::string expectString(const nlohmann::json& value, std::string_view command) {
    if (!value.is_string()) {
        throw Error(Error::Kind::NotW3C,
                    std::string(command) + ": expected a string, got " + describeValue(value));
    }
    return value.get<std::string>();
}

// All or nothing: the first item that is not a string throws, and the message describes that item,
// not the list. An empty list is accepted.
std::vector<std::string> expectStrings(const nlohmann::json& value, std::string_view command) {
    if (!value.is_array()) {
        throw Error(Error::Kind::NotW3C,
                    std::string(command) + ": expected a list, got " + describeValue(value));
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) out.push_back(expectString(item, command));
    return out;
}

// Reports two cases apart: without the member the message describes the whole answer, while
// {"sessionId": 5} leads to "not a name but 5".
std::string expectSessionId(const nlohmann::json& value) {
    auto id = value.is_object() ? value.find("sessionId") : value.end();
    if (!value.is_object() || id == value.end()) {
        throw Error(Error::Kind::NotW3C,
                    "New Session: the answer has no session id: " + describeValue(value));
    }
    if (!id->is_string() || id->get_ref<const std::string&>().empty()) {
        throw Error(Error::Kind::NotW3C,
                    "New Session: the session id is not a name but " + describeValue(*id));
    }
    return id->get<std::string>();
}

std::string expectElementId(const nlohmann::json& value) {
    auto id = value.is_object() ? value.find(kElementKey) : value.end();
    // For a value that is no object, or lacks the key, id is end() and must not be dereferenced,
    // so that test comes first.
    if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        throw Error(Error::Kind::NotW3C,
                    "Find Element: the answer is not a web element: " + describeValue(value));
    }
    return id->get<std::string>();
}

}  // namespace quillmarsh::webdriver
