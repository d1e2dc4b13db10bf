#include "webdriver/error.h"

#include <algorithm>
#include <array>
#include <utility>

#include "support/utf8.h"

namespace quillmarsh::webdriver {

namespace {

struct StandardError {
    ErrorCode code;
    std::string_view text;
};

// https://www.w3.org/TR/webdriver2/#errors
constexpr std::array kStandardErrors = {
    StandardError{ErrorCode::ElementClickIntercepted, "element click intercepted"},
    StandardError{ErrorCode::ElementNotInteractable, "element not interactable"},
    StandardError{ErrorCode::InsecureCertificate, "insecure certificate"},
    StandardError{ErrorCode::InvalidArgument, "invalid argument"},
    StandardError{ErrorCode::InvalidCookieDomain, "invalid cookie domain"},
    StandardError{ErrorCode::InvalidElementState, "invalid element state"},
    StandardError{ErrorCode::InvalidSelector, "invalid selector"},
    StandardError{ErrorCode::InvalidSessionId, "invalid session id"},
    StandardError{ErrorCode::JavascriptError, "javascript error"},
    StandardError{ErrorCode::MoveTargetOutOfBounds, "move target out of bounds"},
    StandardError{ErrorCode::NoSuchAlert, "no such alert"},
    StandardError{ErrorCode::NoSuchCookie, "no such cookie"},
    StandardError{ErrorCode::NoSuchElement, "no such element"},
    StandardError{ErrorCode::NoSuchFrame, "no such frame"},
    StandardError{ErrorCode::NoSuchWindow, "no such window"},
    StandardError{ErrorCode::NoSuchShadowRoot, "no such shadow root"},
    StandardError{ErrorCode::ScriptTimeout, "script timeout"},
    StandardError{ErrorCode::SessionNotCreated, "session not created"},
    StandardError{ErrorCode::StaleElementReference, "stale element reference"},
    StandardError{ErrorCode::DetachedShadowRoot, "detached shadow root"},
    StandardError{ErrorCode::Timeout, "timeout"},
    StandardError{ErrorCode::UnableToSetCookie, "unable to set cookie"},
    StandardError{ErrorCode::UnableToCaptureScreen, "unable to capture screen"},
    StandardError{ErrorCode::UnexpectedAlertOpen, "unexpected alert open"},
    StandardError{ErrorCode::UnknownCommand, "unknown command"},
    StandardError{ErrorCode::UnknownError, "unknown error"},
    StandardError{ErrorCode::UnknownMethod, "unknown method"},
    StandardError{ErrorCode::UnsupportedOperation, "unsupported operation"},
};

// Each row sits at its code's place, so that every code has its text.
constexpr bool inCodeOrder() {
    for (std::size_t i = 0; i < kStandardErrors.size(); ++i) {
        if (static_cast<std::size_t>(kStandardErrors[i].code) != i) return false;
    }
    // The loop sees only rows that exist, so a row missing at the end would pass it. Unrecognised
    // comes right after the standard's codes, so its value, 28, is the number of rows needed.
    return kStandardErrors.size() == static_cast<std::size_t>(ErrorCode::Unrecognised);
}
static_assert(inCodeOrder());

}  // namespace

std::size_t utf8Boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // Back to the lead byte of the sequence that the limit falls in or after.
    std::size_t lead = limit;
    // `limit` is below the size here, so text[limit] can be read. The walk back stops after four
    // bytes, the longest sequence, so a long run of stray continuation bytes is not scanned.
    while (lead > 0 && limit - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
        --lead;
    // A byte that starts no sequence (length 0) leaves the limit where it is.
    const std::size_t length = support::utf8SequenceLength(static_cast<unsigned char>(text[lead]));
    // In "aéb" (61 C3 A9 62) a limit of 2 falls on A9: lead goes back to 1, 1 + 2 is beyond 2, and
    // the cut moves to 1. With a limit of 3 the lead is 'b' itself, and 3 is returned.
    return lead + length <= limit ? limit : lead;
}

Error::Error(Kind kind, const std::string& what, Details details)
    : std::runtime_error(what), kind_(kind), details_(std::move(details)) {}

Error Error::launch(LaunchFailure failure, const std::string& what) {
    Details details;
    details.launch = failure;
    return Error(Kind::Launch, what, std::move(details));
}

Error Error::withContext(std::string_view command) const {
    std::string text(command);
    text += ": ";
    text += what();
    Details details = details_;
    if (details.command.empty()) details.command = command;
    return Error(kind_, text, std::move(details));
}

NetworkFailure networkFailureIn(std::string_view message) {
    struct Dialect {
        std::string_view marker;
        NetworkFailure failure;
    };
    static constexpr std::array kDialects{
        Dialect{"e=dnsNotFound", NetworkFailure::Unreachable},
        Dialect{"NS_ERROR_UNKNOWN_HOST", NetworkFailure::Unreachable},
        Dialect{"net::ERR_NAME_NOT_RESOLVED", NetworkFailure::Unreachable},
        Dialect{"e=netOffline", NetworkFailure::Unreachable},
        Dialect{"NS_ERROR_OFFLINE", NetworkFailure::Unreachable},
        Dialect{"net::ERR_INTERNET_DISCONNECTED", NetworkFailure::Unreachable},
        Dialect{"net::ERR_ADDRESS_UNREACHABLE", NetworkFailure::Unreachable},
        Dialect{"e=connectionFailure", NetworkFailure::Refused},
        Dialect{"NS_ERROR_CONNECTION_REFUSED", NetworkFailure::Refused},
        Dialect{"net::ERR_CONNECTION_REFUSED", NetworkFailure::Refused},
        Dialect{"e=netReset", NetworkFailure::Reset},
        Dialect{"NS_ERROR_NET_RESET", NetworkFailure::Reset},
        Dialect{"e=netInterrupt", NetworkFailure::Reset},
        Dialect{"NS_ERROR_NET_INTERRUPT", NetworkFailure::Reset},
        Dialect{"net::ERR_CONNECTION_RESET", NetworkFailure::Reset},
        Dialect{"net::ERR_CONNECTION_CLOSED", NetworkFailure::Reset},
        Dialect{"net::ERR_EMPTY_RESPONSE", NetworkFailure::Reset},
        Dialect{"e=netTimeout", NetworkFailure::TimedOut},
        Dialect{"NS_ERROR_NET_TIMEOUT", NetworkFailure::TimedOut},
        Dialect{"net::ERR_TIMED_OUT", NetworkFailure::TimedOut},
        Dialect{"net::ERR_CONNECTION_TIMED_OUT", NetworkFailure::TimedOut},
    };
    for (const Dialect& dialect : kDialects) {
        if (message.find(dialect.marker) != std::string_view::npos) return dialect.failure;
    }
    return NetworkFailure::None;
}

bool saysSessionTaken(std::string_view message) {
    static constexpr std::string_view kMarkers[] = {
        "Maximum number of active sessions",  // Firefox, over Marionette and over BiDi
        "Session is already started",         // geckodriver's own
    };
    return std::any_of(std::begin(kMarkers), std::end(kMarkers), [&](std::string_view marker) {
        return message.find(marker) != std::string_view::npos;
    });
}

// The comparison is exact: other capitals, a trailing blank or empty text all give Unrecognised.
ErrorCode parseErrorCode(std::string_view text) {
    for (const auto& entry : kStandardErrors) {
        if (entry.text == text) return entry.code;
    }
    return ErrorCode::Unrecognised;
}

Error asStopped(const Error& error) {
    Error::Details details = error.details();
    details.askedToStop = true;
    return Error(error.kind(), kAskedToStop, std::move(details));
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
            // A run of line breaks gives one separator, and breaks before the first visible
            // character give none: "a \n\n  b" becomes "a | b".
            if (!out.empty()) out += " | ";
        } else {
            // `out` holds at most `limit` bytes here, so the subtraction can't wrap. The cap keeps
            // a huge run of blanks from being copied: with limit 5, "ab" and 1000 blanks add only
            // 4, enough to force the cut.
            out.append(std::min(blanks, limit + 1 - out.size()), ' ');
        }
        lineBreak = false;
        blanks = 0;
        out += c;
        // Only a byte beyond the limit proves that the text doesn't fit; text of exactly `limit`
        // bytes stays whole.
        if (out.size() > limit) {
            cut = true;
            break;
        }
    }
    if (cut) {
        // The extra byte is still in `out`, so utf8Boundary can see whether the limit splits a
        // sequence. The dots come on top: the result can reach limit + 3 bytes.
        out.resize(utf8Boundary(out, limit));
        out += "...";
    }
    return out;
}

// Returns a copy of its own. A three-byte sequence starting at byte 8191 would pass the 8192
// limit, so the copy then ends at 8191.
std::string keptPrefix(std::string_view text) {
    return std::string(text.substr(0, utf8Boundary(text, kKeptBytes)));
}

}  // namespace quillmarsh::webdriver
