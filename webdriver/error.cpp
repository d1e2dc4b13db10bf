#include "webdriver/error.h"

#include <algorithm>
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

std::size_t utf8Boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // Back to the lead byte of the sequence that the limit falls in or after.
    std::size_t lead = limit;
    while (lead > 0 && limit - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
        --lead;
    const auto byte = static_cast<unsigned char>(text[lead]);
    std::size_t length = 1;
    if ((byte & 0xE0) == 0xC0) {
        length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
    }
    return lead + length <= limit ? limit : lead;
}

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
    // Blanks are held back until something visible follows, so none trail, and
    // the text is read only as far as the cut.
    std::size_t blanks = 0;
    bool lineBreak = false;
    bool cut = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            lineBreak = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (!lineBreak) ++blanks;  // a continued line's indentation goes
            continue;
        }
        if (lineBreak) {
            if (!out.empty()) out += " | ";
        } else {
            out.append(std::min(blanks, limit + 1 - out.size()), ' ');
        }
        lineBreak = false;
        blanks = 0;
        out += c;
        if (out.size() > limit) {
            cut = true;
            break;
        }
    }
    if (cut) {
        out.resize(utf8Boundary(out, limit));
        out += "...";
    }
    return out;
}

std::string keptPrefix(std::string_view text) {
    return std::string(text.substr(0, utf8Boundary(text, kKeptBytes)));
}

}  // namespace quillmarsh::webdriver
