#pragma once

#include <QAccessible>
#include <QWidget>

namespace quillmarsh::ui {

// Gives a widget the role a screen reader announces, where Qt's own guess is wrong: a plain
// top-level widget is read as a filler, not a window, and a QFrame as a frame, the role of
// windows. Nothing visible changes. To be called right after the widget is made, before
// anything asks for its accessible interface.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

}  // namespace quillmarsh::ui
