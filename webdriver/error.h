#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmarsh::webdriver {

// What a failure says when the program ended its browser because it was asked to stop.
inline constexpr const char* kAskedToStop = "the program was asked to stop";

// Why a request got no answer; None for every other kind of error.
enum class TransportFailure { None, Refused, TimedOut, Reset, Other };

// Why a page did not load, whichever browser told it and in whose words; None for every
// other error.
enum class NetworkFailure {
    None,
    Unreachable,  // no network, or the name does not resolve
    Refused,      // nothing listens where the address points
    Reset,        // the connection broke off
    TimedOut,     // the server did not answer in time
};

// Why a remote end did not start; None for every other kind of error.
enum class LaunchFailure {
    None,
    NotFound,           // no such program on this computer
    NotReady,           // started, but not ready in time
    Exited,             // ended before it was ready
    NoTemporaryFolder,  // the temporary folder cannot take the browser's profile
    HomeNotWritable,    // the user's home folder cannot be written, which Firefox needs
    Unguarded,          // the library that keeps other users out of it is missing or unusable
    Taken,              // another program on this computer took the new browser's session
};

// Whether a New Session refused with "session not created" says the browser or driver had a
// session already, in Marionette's and the Remote Agent's words or geckodriver's: on one
// the program has just started, someone else's.
bool saysSessionTaken(std::string_view message);

// The network failure a remote end's error message tells, in each browser's dialect:
// Firefox's error page through geckodriver (about:neterror?e=...), Firefox's own code over
// BiDi (NS_ERROR_...), Chromium's through chromedriver (net::ERR_...).
NetworkFailure networkFailureIn(std::string_view message);

// The error codes of the W3C standard's table of errors, in its order, then
// Unrecognised for any code the standard does not know.
enum class ErrorCode {
    ElementClickIntercepted,
    ElementNotInteractable,
    InsecureCertificate,
    InvalidArgument,
    InvalidCookieDomain,
    InvalidElementState,
    InvalidSelector,
    InvalidSessionId,
    JavascriptError,
    MoveTargetOutOfBounds,
    NoSuchAlert,
    NoSuchCookie,
    NoSuchElement,
    NoSuchFrame,
    NoSuchWindow,
    NoSuchShadowRoot,
    ScriptTimeout,
    SessionNotCreated,
    StaleElementReference,
    DetachedShadowRoot,
    Timeout,
    UnableToSetCookie,
    UnableToCaptureScreen,
    UnexpectedAlertOpen,
    UnknownCommand,
    UnknownError,
    UnknownMethod,
    UnsupportedOperation,
    Unrecognised,
};

// The code for the text a remote end sent ("no such element"); Unrecognised
// for text that is not one of the standard's codes, exactly.
ErrorCode parseErrorCode(std::string_view text);

struct ErrorDetails {
    std::string code;                         // W3C error code, as sent
    ErrorCode w3c = ErrorCode::Unrecognised;  // the same, parsed; only for kind W3C
    std::string message;                      // W3C message
    std::string stacktrace;                   // W3C stacktrace
    std::string body;  // the start of an answer that was not JSON, not W3C or too large
    long httpStatus = 0;
    TransportFailure transport = TransportFailure::None;
    NetworkFailure network = NetworkFailure::None;  // only for kind W3C
    LaunchFailure launch = LaunchFailure::None;     // only for kind Launch
    std::string command;       // the standard's name of the command that failed ("Navigate To")
    bool askedToStop = false;  // the program ended the session meanwhile (shutdownAll)
};

// Every failure of the client: what() is one line that says what failed.
class Error : public std::runtime_error {
public:
    enum class Kind {
        Transport,
        NotJson,
        NotW3C,
        W3C,
        Launch,
        TooLarge,  // an answer beyond Bounds::answerBytes or kMaxAnswerValues
        TooDeep,   // an answer nested beyond kMaxAnswerDepth
    };
    using Transport = TransportFailure;
    using Details = ErrorDetails;

    Error(Kind kind, const std::string& what, Details details = {});
    // An error of kind Launch.
    static Error launch(LaunchFailure failure, const std::string& what);

    Kind kind() const { return kind_; }
    // Only for kind W3C.
    ErrorCode errorCode() const { return details_.w3c; }
    const Details& details() const { return details_; }

    // The same error, its description led by `command` ("Find Element: ..."), which it
    // also names as the command that failed, unless it named one already.
    Error withContext(std::string_view command) const;
    // The command that failed ("Navigate To"); empty when the failure came from none.
    const std::string& command() const { return details_.command; }

private:
    Kind kind_;
    Details details_;
};

// The same error, saying that the program ended the session because it was asked to stop,
// in place of the transport's words ("connection reset", "invalid session id").
Error asStopped(const Error& error);

// Text made fit for a one-line description: line breaks folded, long text cut.
// Reads no further into `text` than the cut needs.
std::string oneLine(std::string_view text, std::size_t limit = 300);

// How much of an answer, its message or its stacktrace an Error keeps: enough to
// see what answered, and never a copy of all that a remote end sent.
inline constexpr std::size_t kKeptBytes = std::size_t{8} * 1024;
// The first kKeptBytes of `text`, not ending inside a UTF-8 sequence.
std::string keptPrefix(std::string_view text);
// The length of the longest prefix of `text` of at most `limit` bytes that ends
// between UTF-8 sequences (bytes that are not UTF-8 count one each).
std::size_t utf8Boundary(std::string_view text, std::size_t limit);

}  // namespace quillmarsh::webdriver
