/*
 * Turns the text of a message from the remote end into a typed BidiMessage, and builds the text of
 * a command for the other direction. The raw text is first held to bounds on nesting and value
 * count, then parsed, then checked for the members its "type" needs; what fails leaves as an Error
 * that carries the start of the text. An error message is a normal result of parsing and becomes
 * an Error only when a caller passes it to bidiError. Nothing is kept between calls.
 */
#include "webdriver/bidi/bidi_message.h"

#include "webdriver/response.h"

namespace quillmarsh::webdriver {

namespace {

// The id of a success or error, when it is one the client can have sent.
bool commandId(const nlohmann::json& message, std::uint64_t& id) {
    auto it = message.find("id");
    // The parser stores only whole numbers without a minus sign as unsigned, so -1, 1.0 and "1"
    // are refused here.
    if (it == message.end() || !it->is_number_unsigned()) return false;
    id = it->get<std::uint64_t>();
    // An id one past the limit, 9007199254740992, has been written to `id` by now; callers must
    // drop it on false, as parseBidiMessage does by throwing.
    return id <= kMaxBidiId;
}

}  // namespace

BidiMessage parseBidiMessage(std::string_view text, std::string_view command) {
    const std::string context(command);
    // Builds the error and leaves the throw to the caller. The details keep a longer prefix of the
    // text, while the message quotes at most its first 120 on one line.
    const auto unusable = [&](Error::Kind kind, const std::string& why) {
        Error::Details details;
        details.body = keptPrefix(text);
        const std::string start = oneLine(details.body, 120);
        return Error(kind,
                     context + ": the remote end sent a message " + why +
                         (start.empty() ? std::string(" (empty)") : ": " + start),
                     details);
    };
    // Both bounds are measured on the text itself, so a message that exceeds them is refused
    // before a document is built from it.
    if (nestedDeeperThan(text, kMaxAnswerDepth)) {
        throw unusable(Error::Kind::TooDeep, "with JSON nested deeper than " +
                                                 std::to_string(kMaxAnswerDepth) +
                                                 " levels, the most the client reads");
    }
    if (valuesAtMost(text) > kMaxAnswerValues) {
        throw unusable(Error::Kind::TooLarge, "with JSON of more than " +
                                                  std::to_string(kMaxAnswerValues) +
                                                  " values, the most the client reads");
    }
    // With false as the last argument the parser reports bad JSON as a discarded value and does
    // not throw, so the failure can leave as this client's Error.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) throw unusable(Error::Kind::NotJson, "that is not JSON");
    if (!document.is_object()) throw unusable(Error::Kind::NotW3C, "that is not a JSON object");

    BidiMessage message;
    const std::string_view type = stringMember(document, "type");
    if (type == "success") {
        auto result = document.find("result");
        if (!commandId(document, message.id) || result == document.end() || !result->is_object()) {
            throw unusable(Error::Kind::NotW3C, "of type success without an id and a result");
        }
        message.type = BidiMessage::Type::Success;
        message.body = std::move(*result);
    } else if (type == "error") {
        // An error about a message the remote end could not read names no id.
        auto id = document.find("id");
        // A missing or null id passes and leaves message.id at 0, which BidiSession::pump does not
        // accept as the answer to a command.
        if (id != document.end() && !id->is_null() && !commandId(document, message.id)) {
            throw unusable(Error::Kind::NotW3C, "of type error with an id no command has");
        }
        if (!document.contains("error") || !document["error"].is_string()) {
            throw unusable(Error::Kind::NotW3C, "of type error without an error code");
        }
        message.type = BidiMessage::Type::Error;
        message.body = {{"error", document["error"]},
                        {"message", std::string(stringMember(document, "message"))},
                        {"stacktrace", std::string(stringMember(document, "stacktrace"))}};
    } else if (type == "event") {
        auto params = document.find("params");
        const std::string_view method = stringMember(document, "method");
        if (method.empty() || params == document.end() || !params->is_object()) {
            throw unusable(Error::Kind::NotW3C, "of type event without a method and params");
        }
        message.type = BidiMessage::Type::Event;
        // `method` is only a view, so the name is copied before the document goes away on return.
        message.method = std::string(method);
        message.body = std::move(*params);
    } else {
        throw unusable(Error::Kind::NotW3C, "of no BiDi type");
    }
    return message;
}

// Expects a message of type Error, whose body parseBidiMessage has filled with these three
// strings. "no such frame" gets fixed words in place of the remote end's own; "no such node"
// changes its code but keeps its message; other codes pass through as they are.
Error bidiError(const BidiMessage& message, std::string_view command) {
    const nlohmann::json& body = message.body;
    const std::string_view code = stringMember(body, "error");
    // The codes classic WebDriver names otherwise, in Marionette's words, so that failures
    // read as they do over the classic protocol.
    if (code == "no such frame") {  // the current window is gone
        return w3cError(command, "no such window", "Browsing context has been discarded",
                        stringMember(body, "stacktrace"));
    }
    return w3cError(command, code == "no such node" ? "stale element reference" : code,
                    stringMember(body, "message"), stringMember(body, "stacktrace"));
}

std::string bidiCommand(std::uint64_t id, std::string_view method, const nlohmann::json& params) {
    // For id 7, "session.status" and empty params this gives
    // {"id":7,"method":"session.status","params":{}}. dump throws on strings that are not valid
    // UTF-8, so params must hold valid text.
    return nlohmann::json{{"id", id}, {"method", std::string(method)}, {"params", params}}.dump();
}

}  // namespace quillmarsh::webdriver
