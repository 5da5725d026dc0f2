// SPDX-License-Identifier: GPL-3.0-or-later
// No desktop-independent way to hold off the session's end here: only the state is kept.
#include "platform/SessionEndHold.h"

#include <QWidget>

SessionEndHold::SessionEndHold(QWidget* window)
    : QObject(window)
    , m_window(window)
{
}

SessionEndHold::~SessionEndHold() = default;

void SessionEndHold::setHeld(bool held, const QString& reason)
{
    Q_UNUSED(reason)
    m_held = held;
}
