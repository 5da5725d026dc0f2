// SPDX-License-Identifier: GPL-3.0-or-later
// The calling thread tells the system it is needed until it says otherwise; the state is per thread.
#include "platform/SleepHold.h"

#include <QDebug>

#include <windows.h>

struct SleepHold::Lock
{
};

SleepHold::SleepHold(const QString& reason)
{
    if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        qInfo() << "Sleep is not held off: the system refused the execution state";
        return;
    }
    m_lock = std::make_unique<Lock>();
    qInfo() << "Sleep is held off (thread execution state):" << reason;
}

SleepHold::~SleepHold()
{
    if (!m_lock)
        return;
    ::SetThreadExecutionState(ES_CONTINUOUS);
    m_lock.reset();
    qInfo() << "Sleep is allowed again (thread execution state cleared)";
}
