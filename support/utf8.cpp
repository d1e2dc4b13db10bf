/*
 * Decodes one sequence and refuses malformed ones; a refusal covers the lead byte alone, so a
 * caller can resume at the next byte. The position must lie inside the text.
 */
#include "support/utf8.h"

namespace quillmarsh::support {

CodePoint decodeUtf8At(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const CodePoint invalid{lead, 1, false};
    const std::size_t length = utf8SequenceLength(lead);
    if (length == 1) return {lead, 1, true};
    if (length == 0 || at + length > text.size()) return invalid;
    // By length: the lead byte's share of the value, and the least value that needs it.
    constexpr char32_t kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // For E2 82 AC the lead gives 2, the next byte makes it 0x82 and the last 0x20AC.
    char32_t value = lead & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return invalid;
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80.
    if (value < kMinimum[length] || value > 0x10FFFF || surrogate) return invalid;
    return {value, length, true};
}

}  // namespace quillmarsh::support
