// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuardedTransition.h"

#include <utility>

GuardedTransition::GuardedTransition(
    const QObject* sender, const char* signal, Guard guard, QState* sourceState)
    : QSignalTransition(sender, signal, sourceState)
    , m_guard(std::move(guard))
{
}

bool GuardedTransition::eventTest(QEvent* event)
{
    // The guard only runs for the transition's own signal.
    if (!QSignalTransition::eventTest(event))
        return false;
    return !m_guard || m_guard();
}
