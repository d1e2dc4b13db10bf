#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "webdriver/error.h"

namespace quillmarsh::webdriver {

// One message of a WebDriver BiDi remote end, as the client reads it.
// NOLINTNEXTLINE(bugprone-exception-escape): its members all move without throwing
struct BidiMessage {
    enum class Type { Success, Error, Event };
    Type type = Type::Event;
    // The command it answers: success, and error when it names one; 0 otherwise.
    std::uint64_t id = 0;
    std::string method;  // an event's name
    // success: "result"; event: "params"; error: the error's code, message and stacktrace
    nlohmann::json body;
};

// The largest id the standard allows a command: JavaScript's largest safe integer.
inline constexpr std::uint64_t kMaxBidiId = 9007199254740991ULL;

// Turns a message's text into a BidiMessage, bounded as answers are (kMaxAnswerDepth,
// kMaxAnswerValues), or throws Error of kind TooDeep, TooLarge, NotJson or NotW3C,
// led by `command` ("Find Element").
BidiMessage parseBidiMessage(std::string_view text, std::string_view command);

// The Error of kind W3C that an error message stands for, led by `command`, in classic
// WebDriver's code where BiDi has another ("no such frame", "no such node").
Error bidiError(const BidiMessage& message, std::string_view command);

// The text of a command: {"id": id, "method": method, "params": params}.
std::string bidiCommand(std::uint64_t id, std::string_view method, const nlohmann::json& params);

}  // namespace quillmarsh::webdriver
