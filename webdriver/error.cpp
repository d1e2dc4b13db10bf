#include "webdriver/error.h"

#include <array>
#include <utility>

namespace quillmarsh::webdriver {

namespace {

struct StandardError {
    std::string_view code;
    int status;
};

// https://www.w3.org/TR/webdriver2/#errors
constexpr std::array kStandardErrors = {
    StandardError{"element click intercepted", 400},
    StandardError{"element not interactable", 400},
    StandardError{"insecure certificate", 400},
    StandardError{"invalid argument", 400},
    StandardError{"invalid cookie domain", 400},
    StandardError{"invalid element state", 400},
    StandardError{"invalid selector", 400},
    StandardError{"invalid session id", 404},
    StandardError{"javascript error", 500},
    StandardError{"move target out of bounds", 500},
    StandardError{"no such alert", 404},
    StandardError{"no such cookie", 404},
    StandardError{"no such element", 404},
    StandardError{"no such frame", 404},
    StandardError{"no such window", 404},
    StandardError{"no such shadow root", 404},
    StandardError{"script timeout", 500},
    StandardError{"session not created", 500},
    StandardError{"stale element reference", 404},
    StandardError{"detached shadow root", 404},
    StandardError{"timeout", 500},
    StandardError{"unable to set cookie", 500},
    StandardError{"unable to capture screen", 500},
    StandardError{"unexpected alert open", 500},
    StandardError{"unknown command", 404},
    StandardError{"unknown error", 500},
    StandardError{"unknown method", 405},
    StandardError{"unsupported operation", 500},
};

}  // namespace

Error::Error(Kind kind, const std::string& what, Details details)
    : std::runtime_error(what), kind_(kind), details_(std::move(details)) {}

bool Error::isUnrecognisedCode() const {
    return kind_ == Kind::W3C && !isStandardErrorCode(details_.code);
}

Error Error::withContext(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += what();
    return Error(kind_, text, details_);
}

bool isStandardErrorCode(std::string_view code) {
    return standardErrorStatus(code) != 0;
}

int standardErrorStatus(std::string_view code) {
    for (const auto& entry : kStandardErrors) {
        if (entry.code == code) return entry.status;
    }
    return 0;
}

std::string oneLine(std::string_view text, std::size_t limit) {
    std::string out;
    bool pendingBreak = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            pendingBreak = true;
            continue;
        }
        if (pendingBreak) {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (!out.empty()) out += " | ";
            pendingBreak = false;
            if (c == ' ' || c == '\t') continue;
        }
        if (pendingBreak == false && (c == ' ' || c == '\t') && out.size() >= 3 &&
            out.compare(out.size() - 3, 3, " | ") == 0) {
            continue;  // indentation of a continued line
        }
        out += c == '\t' ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() > limit) {
        out.resize(limit);
        // Don't leave half a UTF-8 sequence at the cut.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0x80) != 0) out.pop_back();
        out += "...";
    }
    return out;
}

}  // namespace quillmarsh::webdriver
