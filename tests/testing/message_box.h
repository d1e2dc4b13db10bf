#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "support/console.h"

namespace quillmarsh::test {

// What a modal message box showed, seen from inside its own event loop.
struct BoxSeen {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool ownedByWindow = false;
    std::vector<std::string> linesWhenShown;
};

// Waits for the next modal box, notes what it shows and the console lines printed by then,
// runs whenShown, then presses its OK button.
void dismissBoxWhenShown(BoxSeen& seen, QWidget* window, const support::ScopedCapture& output,
                         std::function<void()> whenShown = {});

}  // namespace quillmarsh::test
