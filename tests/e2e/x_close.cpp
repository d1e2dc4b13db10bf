#include "tests/e2e/x_close.h"

#include <X11/Xlib.h>

namespace quillmarsh::e2e {

namespace {

// A window that has gone meanwhile is no failure of the test: Xlib's own
// handler would end the process.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

bool requestClose(const std::string& displayName, unsigned long window) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return false;
    const auto previous = XSetErrorHandler(ignoreErrors);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return sent;
}

}  // namespace quillmarsh::e2e
