// The shape checks of the commands' values, over any JSON value the client
// would accept as the value of an answer.
#include <string>

#include "fuzz/fuzz_checks.h"
#include "webdriver/error.h"
#include "webdriver/response.h"

using namespace quillmarsh::webdriver;

namespace {

// Runs one shape check, which may either return or refuse the value. A refusal has to be a NotW3C
// error that starts with the command's name. A failed FUZZ_CHECK inside `check` aborts instead of
// throwing, so it is not mistaken for a refusal.
template <typename Check>
void checkShape(const char* command, Check&& check) {
    try {
        check();
    } catch (const Error& error) {
        const std::string_view what = error.what();
        FUZZ_CHECK(error.kind() == Error::Kind::NotW3C);
        FUZZ_CHECK(what.rfind(std::string(command) + ": ", 0) == 0);
        FUZZ_CHECK(what.find('\n') == std::string_view::npos);
        FUZZ_CHECK(what.size() < 400);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view input = quillmarsh::fuzz::bytes(data, size);
    if (nestedDeeperThan(input, kMaxAnswerDepth)) return 0;  // refused before parsing
    // The last argument turns parse exceptions off, so invalid text gives a discarded value, and
    // the input is skipped.
    const nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
    if (value.is_discarded()) return 0;
    // The pre-scans and the parser agree on depth and size.
    FUZZ_CHECK(quillmarsh::fuzz::depthOf(value) <= kMaxAnswerDepth);
    // An upper bound, not an equality: {"a":1,"a":2} writes two members, but the parsed object
    // keeps one, so valuesOf gives 2.
    FUZZ_CHECK(quillmarsh::fuzz::valuesOf(value) <= valuesAtMost(input));

    const std::string description = describeValue(value);
    FUZZ_CHECK(description.find('\n') == std::string::npos);
    FUZZ_CHECK(description.size() < 300);

    // The checks after expectString run only when it accepts the value.
    checkShape("Get Current URL", [&] {
        const std::string text = expectString(value, "Get Current URL");
        FUZZ_CHECK(value.is_string() && text == value.get<std::string>());
    });
    checkShape("Get Window Handles", [&] {
        // Equal sizes show that no element was skipped.
        const auto handles = expectStrings(value, "Get Window Handles");
        FUZZ_CHECK(value.is_array() && handles.size() == value.size());
    });
    checkShape("New Session", [&] {
        const std::string id = expectSessionId(value);
        // A missing "sessionId" makes at() throw a JSON exception, which checkShape does not
        // catch, so accepting such a value ends the run.
        FUZZ_CHECK(!id.empty() && value.at("sessionId") == id);
    });
    checkShape("Find Element", [&] {
        const std::string id = expectElementId(value);
        FUZZ_CHECK(!id.empty());
    });
    return 0;
}
