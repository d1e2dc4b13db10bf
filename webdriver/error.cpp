#include "webdriver/error.h"

#include <array>
#include <utility>

namespace quillmarsh::webdriver {

namespace {

struct StandardError {
    ErrorCode code;
    std::string_view text;
    int status;
};

// https://www.w3.org/TR/webdriver2/#errors
constexpr std::array kStandardErrors = {
    StandardError{ErrorCode::ElementClickIntercepted, "element click intercepted", 400},
    StandardError{ErrorCode::ElementNotInteractable, "element not interactable", 400},
    StandardError{ErrorCode::InsecureCertificate, "insecure certificate", 400},
    StandardError{ErrorCode::InvalidArgument, "invalid argument", 400},
    StandardError{ErrorCode::InvalidCookieDomain, "invalid cookie domain", 400},
    StandardError{ErrorCode::InvalidElementState, "invalid element state", 400},
    StandardError{ErrorCode::InvalidSelector, "invalid selector", 400},
    StandardError{ErrorCode::InvalidSessionId, "invalid session id", 404},
    StandardError{ErrorCode::JavascriptError, "javascript error", 500},
    StandardError{ErrorCode::MoveTargetOutOfBounds, "move target out of bounds", 500},
    StandardError{ErrorCode::NoSuchAlert, "no such alert", 404},
    StandardError{ErrorCode::NoSuchCookie, "no such cookie", 404},
    StandardError{ErrorCode::NoSuchElement, "no such element", 404},
    StandardError{ErrorCode::NoSuchFrame, "no such frame", 404},
    StandardError{ErrorCode::NoSuchWindow, "no such window", 404},
    StandardError{ErrorCode::NoSuchShadowRoot, "no such shadow root", 404},
    StandardError{ErrorCode::ScriptTimeout, "script timeout", 500},
    StandardError{ErrorCode::SessionNotCreated, "session not created", 500},
    StandardError{ErrorCode::StaleElementReference, "stale element reference", 404},
    StandardError{ErrorCode::DetachedShadowRoot, "detached shadow root", 404},
    StandardError{ErrorCode::Timeout, "timeout", 500},
    StandardError{ErrorCode::UnableToSetCookie, "unable to set cookie", 500},
    StandardError{ErrorCode::UnableToCaptureScreen, "unable to capture screen", 500},
    StandardError{ErrorCode::UnexpectedAlertOpen, "unexpected alert open", 500},
    StandardError{ErrorCode::UnknownCommand, "unknown command", 404},
    StandardError{ErrorCode::UnknownError, "unknown error", 500},
    StandardError{ErrorCode::UnknownMethod, "unknown method", 405},
    StandardError{ErrorCode::UnsupportedOperation, "unsupported operation", 500},
};

// Each row sits at its code's place, so that a code indexes the table.
constexpr bool inCodeOrder() {
    for (std::size_t i = 0; i < kStandardErrors.size(); ++i) {
        if (static_cast<std::size_t>(kStandardErrors[i].code) != i) return false;
    }
    return kStandardErrors.size() == static_cast<std::size_t>(ErrorCode::Unrecognised);
}
static_assert(inCodeOrder());

}  // namespace

Error::Error(Kind kind, const std::string& what, Details details)
    : std::runtime_error(what), kind_(kind), details_(std::move(details)) {}

Error Error::withContext(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += what();
    return Error(kind_, text, details_);
}

ErrorCode parseErrorCode(std::string_view text) {
    for (const auto& entry : kStandardErrors) {
        if (entry.text == text) return entry.code;
    }
    return ErrorCode::Unrecognised;
}

std::string_view errorCodeText(ErrorCode code) {
    const auto index = static_cast<std::size_t>(code);
    return index < kStandardErrors.size() ? kStandardErrors[index].text : std::string_view();
}

int errorCodeStatus(ErrorCode code) {
    const auto index = static_cast<std::size_t>(code);
    return index < kStandardErrors.size() ? kStandardErrors[index].status : 0;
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
