#pragma once

#include <string>

namespace quillmarsh::e2e {

// Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW).
// Kept apart from the tests, since Xlib's macros clash with GoogleTest's names.
bool requestClose(const std::string& display, unsigned long window);

}  // namespace quillmarsh::e2e
