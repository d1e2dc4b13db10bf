#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "testing/console_capture.h"

namespace quillmarsh::test {

// What a modal message box showed, seen from inside its own event loop.
struct BoxSeen {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString detailedText;
    int buttons = 0;  // with a details section, its "Show Details..." as well
    QMessageBox::StandardButtons standardButtons;
    bool ownedByWindow = false;
    std::vector<std::string> linesWhenShown;
};

// Waits for the next modal box, notes what it shows and the console lines printed by then,
// runs whenShown, then presses its OK button. The watcher goes once it has; where no box may
// come, delete it through the pointer returned, since it holds on to seen and output.
QPointer<QTimer> dismissBoxWhenShown(BoxSeen& seen, QWidget* window, const ScopedCapture& output,
                                     std::function<void()> whenShown = {});

}  // namespace quillmarsh::test
