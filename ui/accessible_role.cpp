#include "ui/accessible_role.h"

#include <QAccessibleWidget>
#include <QVariant>

namespace quillmarsh::ui {

namespace {

constexpr const char* kRoleProperty = "quillmarshAccessibleRole";

QAccessibleInterface* withOwnRole(const QString& /*className*/, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    const QVariant role = object->property(kRoleProperty);
    if (!role.isValid()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object),
                                 static_cast<QAccessible::Role>(role.toInt()));
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(withOwnRole);
        return true;
    }();
    (void)installed;
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

}  // namespace quillmarsh::ui
