/*
 * Derives the handle from a link and turns text into forms fit for the console. Trace text, page
 * text and list items share one escaping helper and differ in the predicate that picks the
 * characters left as they are.
 */
#include "archive/record_text.h"

#include <QChar>

#include "support/escape.h"

namespace quillmarsh::archive {
namespace {

// Makes a single pass, so a match that only forms where two pieces join stays. `what` must not be
// empty, or the loop would never advance.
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
    // Tested first, because the plain space belongs to Separator_Space, which is refused below
    // along with the no-break space.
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

}  // namespace

std::string traceText(std::string_view text) {
    return support::escapeUnprintable(text, support::showsAsItself);
}

std::string pageText(std::string_view text) {
    return support::escapeUnprintable(
        text, [](char32_t c) { return c == U'\n' || support::showsAsItself(c); });
}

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
    // Double quotes serve only an item such as it's, with a single quote and no double one. An
    // item holding both gets single quotes, and its own single quotes are escaped.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';

    // The backslash and the enclosing quote too, so that the item reads back exactly.
    const std::string_view backslashed = quote == '"' ? "\\\"" : "\\'";
    return quote + support::escapeUnprintable(item, isPrintable, backslashed) + quote;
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
