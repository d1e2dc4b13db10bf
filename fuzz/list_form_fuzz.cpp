// listForm over any items. The input holds the items one after another, each ended
// by the bytes FF FE (which no UTF-8 text holds).
#include <QChar>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/record_text.h"
#include "fuzz/fuzz_checks.h"

using quillmarsh::archive::listForm;
using quillmarsh::archive::quoteItem;

namespace {

// One code point and the bytes it took. The length is at least 1 in what decodeAt returns, so
// loops that advance by it come to an end.
struct Decoded {
    char32_t value;
    std::size_t length;
};

// One UTF-8 sequence at text[at], or nothing when it is not one.
std::optional<Decoded> decodeAt(std::string_view text, std::size_t at) {
    // The caller must keep `at` below text.size(), as both loops over decodeAt do.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return Decoded{lead, 1};
    // The lead byte fixes the length. 0x80 to 0xBF only continue a sequence, so they get 0 and are
    // refused, as is a sequence cut off by the end of the text.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return std::nullopt;
    // The mask keeps the lead's payload bits, 0x0F for a length of 3. E2 82 AC starts as 2,
    // becomes 0x82 and ends as 0x20AC.
    char32_t value = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3Fu);
    }
    // The smallest value that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, so this overlong form is refused, as are surrogates.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return Decoded{value, length};
}

// Malformed text gives an empty vector, just as empty text does, so the caller has to tell the two
// apart.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decodeAt(text, at);
        if (!decoded) return {};
        out.push_back(decoded->value);
        at += decoded->length;
    }
    return out;
}

// Empty text counts as UTF-8, so an empty item is read back too.
bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decodeAt(text, at);
        if (!decoded) return false;
        at += decoded->length;
    }
    return true;
}

// The reverse of decodeAt: 0xE9 becomes C3 A9, from 0xC0 | 3 and 0x80 | 0x29. It does not refuse
// surrogates itself.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads a quoted item back as a reader of such lists does; nothing when it is not one.
std::optional<std::string> unquote(std::string_view quoted) {
    // The size is tested first, since a lone quote would otherwise pass as both the opening and
    // the closing one.
    if (quoted.size() < 2 || (quoted[0] != '\'' && quoted[0] != '"') ||
        quoted.back() != quoted[0]) {
        return std::nullopt;
    }
    const char quote = quoted[0];
    const std::string_view inside = quoted.substr(1, quoted.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == quote) return std::nullopt;  // an unescaped quote would end it early
        if (inside[i] != '\\') {
            out += inside[i];
            continue;
        }
        // Steps on to the character after the backslash. A backslash that ends the text has
        // nothing to escape, so the item is refused.
        if (++i == inside.size()) return std::nullopt;
        const char kind = inside[i];
        std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        if (digits == 0) {
            // Each `continue` here belongs to the for loop, whose ++i then moves past the escape
            // letter.
            switch (kind) {
                case '\\':
                case '\'':
                case '"':
                    out += kind;
                    continue;
                case 'n':
                    out += '\n';
                    continue;
                case 'r':
                    out += '\r';
                    continue;
                case 't':
                    out += '\t';
                    continue;
                default:
                    return std::nullopt;
            }
        }
        // The digits fill i + 1 to i + digits, so that last index must exist. With `\x4` inside
        // the quotes, i is 1 and 1 + 2 reaches the size of 3: refused.
        if (i + digits >= inside.size()) return std::nullopt;
        const std::string hex(inside.substr(i + 1, digits));
        // Only lowercase digits are accepted. This also keeps signs, blanks and "0x" from
        // std::stoul, which would take them.
        if (hex.find_first_not_of("0123456789abcdef") != hex.npos) return std::nullopt;
        appendUtf8(out, static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
        // Leaves i on the last digit, as the loop adds one more.
        i += digits;
    }
    return out;
}

// Printable by any reading: ASCII from the blank to the tilde, letters and digits.
bool plainlyPrintable(char32_t c) {
    // Quotes and the backslash are left out because they can change how an item is quoted. A false
    // result claims nothing about the character, it only skips the strict check.
    if (c >= 0x20 && c < 0x7F) return c != '\'' && c != '"' && c != '\\';
    return QChar::isLetterOrNumber(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view input = quillmarsh::fuzz::bytes(data, size);
    std::vector<std::string> items;
    // Each round takes the text before a separator, then removes it and the two separator bytes.
    for (std::size_t end; (end = input.find("\xFF\xFE")) != std::string_view::npos;
         input.remove_prefix(end + 2)) {
        items.emplace_back(input.substr(0, end));
    }
    // The remainder is an item even when empty, so empty input gives a list of one empty item and
    // `items` is never empty.
    items.emplace_back(input);

    const std::string line = listForm(items);
    FUZZ_CHECK(line.front() == '[' && line.back() == ']');
    // Nothing that would break or garble the console line gets through.
    for (char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    // This must hold even when the items themselves are not UTF-8.
    FUZZ_CHECK(isUtf8(line));

    for (const std::string& item : items) {
        const std::string quoted = quoteItem(item);
        // unquote turns numeric escapes into code points: `\xff` comes back as C3 BF, not as the
        // byte FF. Only UTF-8 items can therefore be compared with the original.
        if (isUtf8(item)) {
            const auto back = unquote(quoted);
            FUZZ_CHECK(back.has_value());
            FUZZ_CHECK(*back == item);
        }
        const std::vector<char32_t> characters = codePoints(item);
        // std::all_of is true for an empty range, so without the emptiness test a malformed item
        // would count as printable.
        if (!item.empty() && !characters.empty() &&
            std::all_of(characters.begin(), characters.end(), plainlyPrintable)) {
            FUZZ_CHECK(quoted == "'" + item + "'");
        }
    }
    return 0;
}
