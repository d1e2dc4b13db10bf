/*
 * Table tests for the two UTF-8 helpers: the length a lead byte announces, and the decoding of one
 * code point at an offset. The first looks at a single byte, so it accepts leads that the second
 * must still refuse.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace quillmarsh::support {
namespace {

TEST(Utf8SequenceLength, ComesFromTheLeadByteAlone) {
    struct Row {
        unsigned char lead;
        std::size_t length;
    };
    // The rows sit on both edges of each range. 0xC0 announces 2 and 0xF7 announces 4, although no
    // valid sequence starts with either.
    const Row rows[] = {
        {0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2},
        {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 0}, {0xFF, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(utf8SequenceLength(row.lead), row.length) << int{row.lead};
    }
}

TEST(DecodeUtf8At, TakesWholeSequencesAndGivesBackAnyOtherByteAlone) {
    struct Row {
        std::string_view text;
        std::size_t at;
        std::uint32_t value;
        std::size_t length;
        bool valid;
    };
    // An invalid row expects the byte itself with length 1, so a caller can step over it and go
    // on. For C3 A9 the value is 0x03 << 6 | 0x29 = 0xE9.
    const Row rows[] = {
        {"a", 0, 'a', 1, true},
        {"x\xC3\xA9", 1, 0xE9, 2, true},
        {"\xE2\x80\xA8", 0, 0x2028, 3, true},
        {"\xF0\x9F\x90\xA6", 0, 0x1F426, 4, true},
        {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
        {"\x80", 0, 0x80, 1, false},  // a continuation byte
        {"\xF8\x88\x80\x80\x80", 0, 0xF8, 1, false},
        {"\xC3"
         "a",
         0, 0xC3, 1, false},                  // no continuation
        {"\xF0\x9F\x90", 0, 0xF0, 1, false},  // cut short by the end
        {"\xC0\x80", 0, 0xC0, 1, false},      // overlong, each length
        {"\xE0\x9F\xBF", 0, 0xE0, 1, false},
        {"\xF0\x8F\xBF\xBF", 0, 0xF0, 1, false},
        {"\xED\xA0\x80", 0, 0xED, 1, false},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0xF4, 1, false},  // beyond U+10FFFF
    };
    for (const Row& row : rows) {
        const CodePoint cp = decodeUtf8At(row.text, row.at);
        SCOPED_TRACE(::testing::PrintToString(row.text));
        EXPECT_EQ(static_cast<std::uint32_t>(cp.value), row.value);
        EXPECT_EQ(cp.length, row.length);
        EXPECT_EQ(cp.valid, row.valid);
    }
}

}  // namespace
}  // namespace quillmarsh::support
