#include "ui/accessible_role.h"

#include <QAccessibleWidget>

namespace quillmarsh::ui {

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    // Qt's factories come first for the classes they know; an interface registered for the
    // widget comes before any factory, and goes with the widget.
    QAccessible::registerAccessibleInterface(new QAccessibleWidget(widget, role));
}

}  // namespace quillmarsh::ui
