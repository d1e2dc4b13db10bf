/*
 * Makes text fit to show: escapeUnprintable decodes it one code point at a time and copies,
 * backslashes or escapes each, with the caller's predicate deciding what may stand. showsAsItself
 * has the signature of such a predicate.
 */
#include "support/escape.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "support/utf8.h"

namespace quillmarsh::support {

namespace {

void appendEscape(std::string& out, char32_t c) {
    std::array<char, 16> buffer{};
    const auto value = static_cast<std::uint32_t>(c);
    if (c < 0x100) {
        std::snprintf(buffer.data(), buffer.size(), "\\x%02x", value);
    } else if (c < 0x10000) {
        std::snprintf(buffer.data(), buffer.size(), "\\u%04x", value);
    } else {
        std::snprintf(buffer.data(), buffer.size(), "\\U%08x", value);
    }
    out.append(buffer.data());
}

// The escapes that name their character; empty for the others.
std::string_view namedEscape(char32_t c) {
    switch (c) {
        case U'\n':
            return "\\n";
        case U'\r':
            return "\\r";
        case U'\t':
            return "\\t";
        default:
            return {};
    }
}

}  // namespace

std::string escapeUnprintable(std::string_view text, bool (*printable)(char32_t c),
                              std::string_view backslashed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint cp = decodeUtf8At(text, at);
        const char32_t c = cp.value;
        // The ASCII test must precede the cast: U+0122 cut to a char would be 0x22, a quote. This
        // branch also comes before printable, so a backslashed character is never put to it.
        if (cp.valid && c < 0x80 &&
            backslashed.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (!cp.valid || !printable(c)) {
            const std::string_view named = cp.valid ? namedEscape(c) : "";
            if (named.empty()) {
                appendEscape(out, c);
            } else {
                out.append(named);
            }
        } else {
            out.append(text.substr(at, cp.length));
        }
        // Relies on a length of at least 1, for invalid bytes too; with 0 the loop would not end.
        at += cp.length;
    }
    return out;
}

bool showsAsItself(char32_t c) {
    const bool bidiControl = c == 0x061C || c == 0x200E || c == 0x200F ||
                             (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return !(c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || bidiControl);
}

}  // namespace quillmarsh::support
