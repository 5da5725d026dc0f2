// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusAnnouncer.h"

#include "AccessibleRole.h"

#include <QAccessible>
#include <QWidget>

namespace {

// A reader comes to an event within a fraction of a second; changes that close together are rare.
constexpr int earlierKept = 2;

} // namespace

StatusAnnouncer::StatusAnnouncer(QWidget* window)
    : QObject(window)
    , m_window(window)
{
}

void StatusAnnouncer::announce(const QString& message)
{
    if (message == m_message)
        return;
    m_message = message;
    if (m_notice) {
        m_notice->hide();
        m_earlier.append(m_notice);
        while (m_earlier.size() > earlierKept)
            delete m_earlier.takeFirst();
    }
    m_notice = nullptr;
    if (!message.isEmpty()) {
        auto* const notice = new QWidget(m_window);
        setAccessibleRole(notice, QAccessible::Notification);
        notice->setAccessibleName(message);
        notice->setAttribute(Qt::WA_TransparentForMouseEvents);
        notice->setGeometry(0, 0, 0, 0);
        // The showing is what a screen reader speaks.
        notice->show();
        m_notice = notice;
    }
}
