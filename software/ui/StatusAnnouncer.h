// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// Tells screen readers of a new status without a move of the focus: each new message is a notification
// of its own on the accessibility bus, shown in the window with the message as its name; the one before
// it is hidden. Screen readers speak a notification when it is shown (this toolkit's change events of
// names and descriptions carry no words, so those are not heard), reading its name when they come to
// the event: a notice renamed or removed by then would be heard with the newer words, or with none, so
// each keeps its words, and only the two before the current one are kept. The notifications draw
// nothing.
class StatusAnnouncer : public QObject
{
    Q_OBJECT

public:
    explicit StatusAnnouncer(QWidget* window);

    // Says `message` once: the same message again says nothing, an empty one says nothing new.
    void announce(const QString& message);
    QString lastMessage() const { return m_message; }
    // The notification on show, if any.
    QWidget* notice() const { return m_notice; }

private:
    QWidget* m_window;
    QPointer<QWidget> m_notice;
    QList<QPointer<QWidget>> m_earlier;
    QString m_message;
};
