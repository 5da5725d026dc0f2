// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlowClock.h"

#include <algorithm>
#include <limits>

SteadyClock::SteadyClock(QObject* parent)
    : FlowClock(parent)
{
    m_elapsed.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &FlowClock::due);
}

qint64 SteadyClock::now() const
{
    return m_elapsed.elapsed();
}

void SteadyClock::wakeAt(qint64 at)
{
    // Only the earliest time needs the timer: the later ones are asked for again when it has fired.
    if (m_timer.isActive() && m_nextAt <= at)
        return;
    m_nextAt = at;
    m_timer.start(int(std::clamp<qint64>(at - now(), 0, std::numeric_limits<int>::max())));
}
