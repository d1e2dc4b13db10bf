#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarsh::archive {

// A link whose handle cannot be derived (nothing follows its host).
class HandleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "@" and the second "/"-piece of the link once "https://", "http://" and
// "www." are removed, in that order; the piece may be empty. Throws HandleError
// when no "/" is left.
std::string deriveHandle(std::string_view tweet);

// The record on one console line: ['@jack', 'http://...'], each item quoted and
// escaped the way a reader of such lists expects, so control and invisible
// characters show up instead of corrupting the trace.
std::string listForm(const std::vector<std::string>& items);

// Text from outside (a pasted link, its handle) as a trace line shows it: control
// characters and bytes that are no UTF-8 as escapes (\x1b, \n, ...), so the terminal
// is driven by none of them; everything else as it is.
std::string traceText(std::string_view text);

// Text of a page (the embed code, a failure's description) as trace lines show it: as
// traceText, but its line breaks kept.
std::string pageText(std::string_view text);

// One item of listForm, quotes included.
std::string quoteItem(std::string_view item);

}  // namespace quillmarsh::archive
