/*
 * Opens the banner by its UTF-16 path.
 */
#include <fcntl.h>
#include <io.h>

#include "app/banner_file.h"
#include "support/utf16.h"

namespace quillmarsh::app {

int openBannerFile(const std::string& path) {
    // Without O_BINARY, reads would alter CRLF and stop at Ctrl-Z.
    return ::_wopen(support::widen(path).c_str(), O_RDONLY | O_BINARY | O_NOINHERIT);
}

}  // namespace quillmarsh::app
