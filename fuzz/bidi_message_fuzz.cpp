// parseBidiMessage and bidiError over any message a WebDriver BiDi remote end may send.
#include <string>

#include "fuzz/fuzz_checks.h"
#include "webdriver/bidi/bidi_message.h"
#include "webdriver/error.h"
#include "webdriver/response.h"

using namespace quillmarsh::webdriver;

namespace {

// Holds for errors from the parser and from bidiError alike: one line, opening with the name both
// were given, and bounded in length however long the input was.
void checkDescription(const Error& error) {
    const std::string_view what = error.what();
    FUZZ_CHECK(what.rfind("Fuzz: ", 0) == 0);
    FUZZ_CHECK(what.find('\n') == std::string_view::npos);
    FUZZ_CHECK(what.find('\r') == std::string_view::npos);
    FUZZ_CHECK(what.size() < 1200);
    FUZZ_CHECK(error.details().body.size() <= kKeptBytes);
    FUZZ_CHECK(error.details().message.size() <= kKeptBytes);
    FUZZ_CHECK(error.details().stacktrace.size() <= kKeptBytes);
}

}  // namespace

// Only Error is caught, so any other exception leaves the function and stops the run.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text = quillmarsh::fuzz::bytes(data, size);
    BidiMessage message;
    try {
        message = parseBidiMessage(text, "Fuzz");
    } catch (const Error& error) {
        checkDescription(error);
        // W3C is the kind for an error the remote end reported, as checked below, not for a
        // message that could not be parsed.
        FUZZ_CHECK(error.kind() != Error::Kind::W3C);
        return 0;
    }
    FUZZ_CHECK(!nestedDeeperThan(text, kMaxAnswerDepth));
    // Strictly less, because the body sits inside the message's own object, which takes up one
    // level itself.
    FUZZ_CHECK(quillmarsh::fuzz::depthOf(message.body) < kMaxAnswerDepth);
    FUZZ_CHECK(quillmarsh::fuzz::valuesOf(message.body) < kMaxAnswerValues);
    FUZZ_CHECK(message.id <= kMaxBidiId);
    switch (message.type) {
        case BidiMessage::Type::Success:
            FUZZ_CHECK(message.body.is_object());
            break;
        case BidiMessage::Type::Event:
            FUZZ_CHECK(!message.method.empty() && message.body.is_object());
            // An event answers no command, so its id must stay 0.
            FUZZ_CHECK(message.id == 0);
            break;
        case BidiMessage::Type::Error: {
            const Error error = bidiError(message, "Fuzz");
            checkDescription(error);
            FUZZ_CHECK(error.kind() == Error::Kind::W3C);
            FUZZ_CHECK(error.errorCode() == parseErrorCode(error.details().code));
            break;
        }
    }
    // What the client sends back is always one JSON object that parses again.
    const std::string command = bidiCommand(message.id, message.method, message.body);
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object, so the
    // check below reports it.
    const nlohmann::json again = nlohmann::json::parse(command, nullptr, false);
    FUZZ_CHECK(again.is_object() && again["id"] == message.id);
    return 0;
}
