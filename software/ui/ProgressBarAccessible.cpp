// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressBarAccessible.h"

#include "ProgressBar.h"

#include <QAccessibleWidget>

namespace {

class ProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ProgressBarAccessible(ProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return bar()->accessibleWords();
        if (type == QAccessible::Description)
            return bar()->accessibleLook();
        return QAccessibleWidget::text(type);
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant& value) override { Q_UNUSED(value) } // shown, not set by readers
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    const ProgressBar* bar() const { return static_cast<const ProgressBar*>(widget()); }
};

QAccessibleInterface* progressBarAccessible(const QString& className, QObject* object)
{
    Q_UNUSED(className)
    auto* const bar = qobject_cast<ProgressBar*>(object);
    return bar ? new ProgressBarAccessible(bar) : nullptr;
}

} // namespace

void useProgressBarAccessible(ProgressBar* bar)
{
    // The toolkit keeps each factory once, however often it is installed.
    QAccessible::installFactory(progressBarAccessible);
    // One made while the bar was still being built (as a plain progress bar) is dropped, so that the
    // next look-up asks the factory.
    QAccessibleInterface* const made = QAccessible::queryAccessibleInterface(bar);
    if (made && !dynamic_cast<ProgressBarAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}
