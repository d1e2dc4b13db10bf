/*
 * A 10 ms timer keeps firing inside the modal box's event loop, copies what the box shows into the
 * caller's BoxSeen and then clicks OK, which ends that loop.
 */
#include "testing/message_box.h"

#include <QApplication>
#include <QPushButton>

namespace quillmarsh::test {

QPointer<QTimer> dismissBoxWhenShown(BoxSeen& seen, QWidget* window, const ScopedCapture& output,
                                     std::function<void()> whenShown) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout,
                     [timer, window, &seen, &output, whenShown = std::move(whenShown)] {
                         auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                         // No modal widget, or one that is not a message box, leaves the timer
                         // running for another try.
                         if (box == nullptr) return;
                         // Stopped before whenShown runs, since an event loop spun in there could
                         // otherwise fire the timer again for the same box.
                         timer->stop();
                         // Deletion is deferred because this slot is still running on the timer's
                         // signal.
                         timer->deleteLater();
                         seen.shown = true;
                         seen.title = box->windowTitle();
                         seen.text = box->text();
                         seen.icon = box->icon();
                         seen.detailedText = box->detailedText();
                         seen.buttons = static_cast<int>(box->buttons().size());
                         seen.standardButtons = box->standardButtons();
                         seen.ownedByWindow = box->parentWidget() == window;
                         seen.linesWhenShown = output.lines();
                         if (whenShown) whenShown();
                         box->button(QMessageBox::Ok)->click();
                     });
    timer->start();
    return timer;
}

}  // namespace quillmarsh::test
