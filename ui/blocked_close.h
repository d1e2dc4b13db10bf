#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace quillmarsh::ui {

// Sees the desktop's requests to close a window while a modal box blocks it. Qt drops
// those before any event filter: the window would stay after the box, though the user
// asked it to go. Where the platform's messages cannot be read (other than X11), it sees
// nothing.
class BlockedCloseWatch : public QAbstractNativeEventFilter {
public:
    // `requested` runs on the main thread for each close request to `window` that comes
    // while a modal box blocks it.
    BlockedCloseWatch(QWidget* window, std::function<void()> requested);
    ~BlockedCloseWatch() override;

    BlockedCloseWatch(const BlockedCloseWatch&) = delete;
    BlockedCloseWatch& operator=(const BlockedCloseWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> requested_;
    unsigned int protocols_ = 0;     // the atoms WM_PROTOCOLS and WM_DELETE_WINDOW
    unsigned int deleteWindow_ = 0;  // 0 where they are not known
};

}  // namespace quillmarsh::ui
