#pragma once

#include <string>
#include <string_view>

namespace quillmarsh::support {

// `text` with what must not reach a reader as itself written as backslash escapes: every
// character that `printable` refuses, and every byte that is no UTF-8, as \xNN, \uNNNN or
// \UNNNNNNNN, but \n, \r and \t by name. A character of `backslashed` (say a quote and
// the backslash, in a quoted text) gets a backslash before it. The rest stays as it is.
std::string escapeUnprintable(std::string_view text, bool (*printable)(char32_t c),
                              std::string_view backslashed = {});

// Whether a terminal or a text widget shows `c` as itself: all but C0, DEL and C1, the two
// Unicode line breaks that some honour, and the bidirectional controls, which would reorder
// the text around them (a link's U+202E turns the program's own words back to front).
bool showsAsItself(char32_t c);

}  // namespace quillmarsh::support
