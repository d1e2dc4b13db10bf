// interpretResponse over any status, content type and body. The input is
// "STATUS CONTENT-TYPE\n" followed by the body, so seeds are answers as read.
#include <string>

#include "fuzz/fuzz_checks.h"
#include "webdriver/error.h"
#include "webdriver/response.h"

using namespace quillmarsh::webdriver;

// Splits the input into a response, then holds either outcome of interpretResponse, a returned
// value or a thrown Error, to its rules.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view input = quillmarsh::fuzz::bytes(data, size);
    // Without a newline the whole input is the head, and the body comes out empty.
    const std::size_t lineEnd = std::min(input.find('\n'), input.size());
    const std::string_view head = input.substr(0, lineEnd);
    HttpResponse response;
    std::size_t at = 0;
    // At most four digits are taken, so the status cannot overflow; in "12345 x" the fifth digit
    // opens the content type, "5 x".
    for (; at < head.size() && at < 4 && head[at] >= '0' && head[at] <= '9'; ++at) {
        response.status = response.status * 10 + (head[at] - '0');
    }
    if (at < head.size() && head[at] == ' ') ++at;
    response.contentType = std::string(head.substr(at));
    // Without a newline lineEnd + 1 is one past the end, where substr would throw.
    response.body = std::string(input.substr(std::min(lineEnd + 1, input.size())));

    try {
        const nlohmann::json value = interpretResponse(response, "Fuzz");
        FUZZ_CHECK(response.status >= 200 && response.status < 300);
        // Inside {"value": ...}, so one level less than the bound.
        FUZZ_CHECK(quillmarsh::fuzz::depthOf(value) < kMaxAnswerDepth);
        FUZZ_CHECK(quillmarsh::fuzz::valuesOf(value) < kMaxAnswerValues);
        FUZZ_CHECK(!nestedDeeperThan(response.body, kMaxAnswerDepth));
    } catch (const Error& error) {
        const std::string_view what = error.what();
        // Searching back from position 0 tests the prefix alone: the message opens with the name
        // passed in above.
        FUZZ_CHECK(what.rfind("Fuzz: ", 0) == 0);
        FUZZ_CHECK(what.find('\n') == std::string_view::npos);
        FUZZ_CHECK(what.find('\r') == std::string_view::npos);
        FUZZ_CHECK(what.size() < 1200);
        FUZZ_CHECK(error.details().httpStatus == response.status);
        FUZZ_CHECK(error.details().body.size() <= kKeptBytes);
        FUZZ_CHECK(error.details().message.size() <= kKeptBytes);
        FUZZ_CHECK(error.details().stacktrace.size() <= kKeptBytes);
        FUZZ_CHECK(error.details().code.size() <= kKeptBytes);
        // The kept body must be a leading piece of the real one; an empty one passes.
        FUZZ_CHECK(response.body.rfind(error.details().body, 0) == 0);
        switch (error.kind()) {
            case Error::Kind::TooDeep:
                FUZZ_CHECK(nestedDeeperThan(response.body, kMaxAnswerDepth));
                break;
            case Error::Kind::TooLarge:
                FUZZ_CHECK(valuesAtMost(response.body) > kMaxAnswerValues);
                break;
            // Both verdicts imply that the bounds held: a body past either one has to end as
            // TooDeep or TooLarge.
            case Error::Kind::NotJson:
            case Error::Kind::NotW3C:
                FUZZ_CHECK(!nestedDeeperThan(response.body, kMaxAnswerDepth));
                FUZZ_CHECK(valuesAtMost(response.body) <= kMaxAnswerValues);
                break;
            case Error::Kind::W3C:
                FUZZ_CHECK(response.status < 200 || response.status >= 300);
                break;
            // Any other kind of Error fails the run.
            default:
                FUZZ_CHECK(false);
        }
    }
    return 0;
}
