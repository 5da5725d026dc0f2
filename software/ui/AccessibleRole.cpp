// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccessibleRole.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace {

const char roleProperty[] = "lumetraAccessibleRole";

QAccessibleInterface* withRoleOfItsOwn(const QString& className, QObject* object)
{
    Q_UNUSED(className)
    auto* const widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid())
        return nullptr;
    return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
}

} // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role)
{
    // The toolkit keeps each factory once, however often it is installed.
    QAccessible::installFactory(withRoleOfItsOwn);
    widget->setProperty(roleProperty, int(role));
    // A widget's accessible object is made at its first change event, often in its constructor, and
    // then kept: one made before the role was known is dropped so that the next look-up asks again.
    QAccessibleInterface* const made = QAccessible::queryAccessibleInterface(widget);
    if (made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}
