#include "archive/record_text.h"

#include <QChar>
#include <array>
#include <cstdint>
#include <cstdio>

#include "support/utf8.h"

namespace quillmarsh::archive {
namespace {

std::string removeAll(std::string_view text, std::string_view what) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, from)) {
        out.append(text.substr(from, at - from));
        from = at + what.size();
    }
    out.append(text.substr(from));
    return out;
}

// Printable as a reader of lists sees it: everything but the "Other" and
// "Separator" categories, with the plain space allowed.
bool isPrintable(char32_t c) {
    if (c == U' ') return true;
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            return true;
    }
}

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

}  // namespace

std::string deriveHandle(std::string_view tweet) {
    const std::string rest = removeAll(removeAll(removeAll(tweet, "https://"), "http://"), "www.");
    const std::size_t first = rest.find('/');
    if (first == std::string::npos) {
        throw HandleError("cannot derive the author handle from the link \"" + std::string(tweet) +
                          "\": nothing follows its host");
    }
    const std::size_t second = rest.find('/', first + 1);
    const std::size_t end = second == std::string::npos ? rest.size() : second;
    std::string handle = "@";
    handle.append(rest, first + 1, end - first - 1);
    return handle;
}

std::string quoteItem(std::string_view item) {
    const bool hasSingle = item.find('\'') != std::string_view::npos;
    const bool hasDouble = item.find('"') != std::string_view::npos;
    const char quote = hasSingle && !hasDouble ? '"' : '\'';

    std::string out(1, quote);
    out.reserve(item.size() + 2);
    for (std::size_t at = 0; at < item.size();) {
        const support::CodePoint cp = support::decodeUtf8At(item, at);
        const char32_t c = cp.value;
        if (!cp.valid) {
            appendEscape(out, c);
        } else if (c == U'\\' || c == static_cast<char32_t>(quote)) {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == U'\n') {
            out.append("\\n");
        } else if (c == U'\r') {
            out.append("\\r");
        } else if (c == U'\t') {
            out.append("\\t");
        } else if (!isPrintable(c)) {
            appendEscape(out, c);
        } else {
            out.append(item.substr(at, cp.length));
        }
        at += cp.length;
    }
    out.push_back(quote);
    return out;
}

std::string listForm(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(quoteItem(items[i]));
    }
    out.push_back(']');
    return out;
}

}  // namespace quillmarsh::archive
