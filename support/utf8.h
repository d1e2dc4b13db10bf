#pragma once

#include <cstddef>
#include <string_view>

namespace quillmarsh::support {

// One UTF-8 sequence at text[at]. A byte that starts no valid sequence comes
// back alone with `valid` false, so that it can be shown as \xNN rather than
// dropped.
struct CodePoint {
    char32_t value;
    std::size_t length;
    bool valid;
};

CodePoint decodeUtf8At(std::string_view text, std::size_t at);

}  // namespace quillmarsh::support
