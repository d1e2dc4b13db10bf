// deriveHandle over any link, and over links of the usual form built from the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "archive/record_text.h"
#include "fuzz/fuzz_checks.h"

using quillmarsh::archive::deriveHandle;
using quillmarsh::archive::HandleError;

namespace {

// Without the characters that could join with a neighbour into "http://" or end the piece.
std::string piece(std::string text) {
    std::erase_if(text, [](char c) { return c == '/' || c == ':'; });
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view link = quillmarsh::fuzz::bytes(data, size);
    try {
        const std::string handle = deriveHandle(link);
        FUZZ_CHECK(link.find('/') != std::string_view::npos);
        FUZZ_CHECK(handle.rfind('@', 0) == 0);
        FUZZ_CHECK(handle.find('/') == std::string::npos);
        FUZZ_CHECK(handle.size() <= link.size() + 1);
    } catch (const HandleError&) {
        // Only a removed scheme takes a "/" with it.
        FUZZ_CHECK(link.find('/') == std::string_view::npos || link.find("//") != link.npos);
    }

    // scheme, "www." or not, host, "/", user name, and "/" and the rest or nothing:
    // the handle is "@" and the user name, whatever the scheme and the rest.
    FuzzedDataProvider input(data, size);
    static const char* const kSchemes[] = {"https://www.", "https://", "http://www.",
                                           "http://",      "www.",     ""};
    const std::string scheme = kSchemes[input.ConsumeIntegralInRange<std::size_t>(0, 5)];
    const std::string host = piece(input.ConsumeRandomLengthString(64));
    const std::string user = piece(input.ConsumeRandomLengthString(64));
    const bool endsAtUser = input.ConsumeBool();
    const std::string rest = input.ConsumeRemainingBytesAsString();
    if (user.find("www.") != std::string::npos) return 0;  // removed, as it should be
    const std::string usual = scheme + host + "/" + user + (endsAtUser ? "" : "/" + rest);
    FUZZ_CHECK(deriveHandle(usual) == "@" + user);
    return 0;
}
