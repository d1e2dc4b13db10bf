/*
 * Reads X11 client messages before Qt handles them and picks out the window manager's request to
 * close one window while a modal box blocks it. The constructor looks up the two atoms that
 * identify such a message, and the filter compares each message with them and with the window's
 * id. A match runs the callback and goes no further; everything else passes on to Qt.
 */
#include "ui/blocked_close.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <utility>

#if QUILLMARSH_XCB
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#endif

namespace quillmarsh::ui {

namespace {

#if QUILLMARSH_XCB
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // The 1 asks for an existing atom only: a name nobody has interned gives XCB_ATOM_NONE, which
    // is 0 and leaves the filter idle when it is the delete atom.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

// A modal box other than the window itself stands: Qt blocks the window's close requests.
bool blocked(const QWidget* window) {
    const QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal != window && modal->isVisible();
}
#endif

}  // namespace

BlockedCloseWatch::BlockedCloseWatch(QWidget* window, std::function<void()> requested)
    : window_(window), requested_(std::move(requested)) {
#if QUILLMARSH_XCB
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection()) {
            protocols_ = atom(connection, "WM_PROTOCOLS");
            deleteWindow_ = atom(connection, "WM_DELETE_WINDOW");
        }
    }
#endif
    QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedCloseWatch::~BlockedCloseWatch() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool BlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                          qintptr* /*result*/) {
#if QUILLMARSH_XCB
    if (deleteWindow_ == 0 || window_ == nullptr || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as a window manager's are: 161 & 0x7f gives
    // 33, XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // The created flag is tested before winId(), which would otherwise create the native window as
    // a side effect. An unblocked request fails the last test and reaches the window as an
    // ordinary close event.
    if (client->format != 32 || client->type != protocols_ ||
        client->data.data32[0] != deleteWindow_ || !window_->testAttribute(Qt::WA_WState_Created) ||
        client->window != static_cast<xcb_window_t>(window_->winId()) || !blocked(window_)) {
        return false;
    }
    requested_();
    return true;
#else
    (void)eventType;
    (void)message;
    return false;
#endif
}

}  // namespace quillmarsh::ui
