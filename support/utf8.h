#pragma once

#include <cstddef>
#include <string_view>

namespace quillmarsh::support {

// How many bytes the UTF-8 sequence that `lead` starts takes by its lead byte alone;
// 0 for a byte that starts none (a continuation byte, or 0xF8 and above).
constexpr std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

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
