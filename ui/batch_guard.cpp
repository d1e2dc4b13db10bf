/*
 * Sits in front of event delivery from construction to destruction, swallowing user input while
 * busy_ holds and close requests to its window, if it has one, throughout. A swallowed request is
 * remembered in closeKept_, can lead to stop_ through the grace timer or a repeat, and is replayed
 * by the destructor. Requests blocked by a modal box arrive through boxCloses_ and set the same
 * flag.
 */
#include "ui/batch_guard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QWindow>
#include <utility>

namespace quillmarsh::ui {

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::HoverMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::DragLeave:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::GestureOverride:
            return true;
        default:
            return false;
    }
}

}  // namespace

BatchGuard::BatchGuard(QWidget* window, std::chrono::milliseconds closeGrace,
                       std::function<void(StopReason)> stop)
    : window_(window),
      oneWindow_(window != nullptr),
      closeGrace_(closeGrace),
      stop_(std::move(stop)),
      boxCloses_(window, [this] {
          // A request kept while the jobs ran counts as the first, so a single one during the box
          // is then enough to dismiss it.
          if (closeKept_) {
              if (QWidget* box = QApplication::activeModalWidget()) box->close();
          }
          closeKept_ = true;
      }) {
    graceOver_.setSingleShot(true);
    QObject::connect(&graceOver_, &QTimer::timeout, this, [this] {
        if (busy_) stop_(StopReason::closedOnce);
    });
    QCoreApplication::instance()->installEventFilter(this);
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

BatchGuard::~BatchGuard() {
    jobsEnded();
    QCoreApplication::instance()->removeEventFilter(this);
    // Queued, as a blocked event queue would have delivered it: once the handler that
    // runs the batch has returned.
    if (closeKept_ && window_ != nullptr) {
        // The window is the call's context object: if it is destroyed before the event loop gets
        // there, Qt drops the call and the raw pointer goes unused.
        QWidget* window = window_;
        QMetaObject::invokeMethod(
            window, [window] { window->close(); }, Qt::QueuedConnection);
    }
}

void BatchGuard::jobsEnded() {
    // The destructor calls this again; restoring twice could pop an override cursor set elsewhere.
    if (!busy_) return;
    busy_ = false;
    graceOver_.stop();
    QGuiApplication::restoreOverrideCursor();
}

bool BatchGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && oneWindow_ && watched == window_) {
        if (busy_) {
            // With the default grace of 30 s, a request at 0 s starts the timer and another at 10
            // s stops the batch at once. The timer keeps running and further requests call stop_
            // again, so stop_ has to bear repeated calls.
            if (closeKept_) {
                stop_(StopReason::closedTwice);
            } else if (!graceOver_.isActive()) {
                graceOver_.start(closeGrace_);
            }
        }
        closeKept_ = true;
        event->ignore();
        return true;
    }
    return busy_ && isUserInput(event->type()) && inWindow(watched);
}

bool BatchGuard::inWindow(const QObject* object) const {
    if (oneWindow_ && window_ == nullptr) return false;  // the window has gone
    // Shortcuts and actions are no widgets: their owner tells.
    for (const QObject* o = object; o != nullptr; o = o->parent()) {
        // The nearest widget decides. A dialog is its own window(), so when one window is guarded,
        // the dialog's input still passes.
        if (o->isWidgetType()) {
            return !oneWindow_ || static_cast<const QWidget*>(o)->window() == window_;
        }
        if (o->isWindowType()) {
            return !oneWindow_ || o == window_->windowHandle();
        }
    }
    return false;
}

}  // namespace quillmarsh::ui
