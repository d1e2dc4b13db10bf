#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

// One answer of a remote end, as it came over HTTP.
struct HttpResponse {
    long status = 0;
    std::string contentType;
    std::string body;
};

// The deepest nesting of arrays and objects accepted in an answer. Real answers
// nest a handful of levels; a bound keeps every walk over a value shallow.
inline constexpr std::size_t kMaxAnswerDepth = 64;
// The most values (scalars, arrays and objects) accepted in an answer. Real answers
// hold a few dozen; parsed, each costs up to about 80 bytes, so 16 MiB of "{}," would
// take some 460 MiB.
inline constexpr std::size_t kMaxAnswerValues = 100'000;

// Turns an answer into the command's value, or throws the Error it stands for,
// checked in this order: nested too deep or too many values, not JSON, no "value"
// member, success, W3C error. `command` names the command for the description ("Find Element").
nlohmann::json interpretResponse(const HttpResponse& response, std::string_view command);

// The Error of kind W3C for an error as a remote end sent it, led by `command`
// ("Find Element: no such element (its message)").
Error w3cError(std::string_view command, std::string_view code, std::string_view message,
               std::string_view stacktrace = {}, long httpStatus = 0);

// A string member's text, without copying it whole (it may be as large as the answer);
// empty when `object` has no such string.
std::string_view stringMember(const nlohmann::json& object, const char* name);

// Whether `json` opens more than `limit` arrays and objects inside one another
// before it ends or stops being JSON. Reads it once, keeps no stack.
bool nestedDeeperThan(std::string_view json, std::size_t limit);

// At least as many as the values that `json` holds, counted without parsing it: one
// more than its commas and openings outside strings.
std::size_t valuesAtMost(std::string_view json);

// What a value is, for an error text: scalars as they are (cut short), arrays and
// objects by their size and first keys; never looks inside a member.
std::string describeValue(const nlohmann::json& value);

// The shapes of the values that commands answer with; each throws Error of kind
// NotW3C, led by `command`, when the value has another.
std::string expectString(const nlohmann::json& value, std::string_view command);
std::vector<std::string> expectStrings(const nlohmann::json& value, std::string_view command);
// New Session: {"sessionId": "...", "capabilities": {...}}
std::string expectSessionId(const nlohmann::json& value);
// Find Element: a web element reference.
std::string expectElementId(const nlohmann::json& value);

}  // namespace quillmarsh::webdriver
