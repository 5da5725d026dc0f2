// SPDX-License-Identifier: GPL-3.0-or-later
#include "ManualClock.h"

#include <algorithm>

void ManualClock::advance(qint64 milliseconds)
{
    const qint64 until = m_now + milliseconds;
    // A waiter may ask again while it is called: the set is read afresh each time.
    while (!m_asked.empty() && *m_asked.begin() <= until) {
        m_now = std::max(m_now, *m_asked.begin());
        m_asked.erase(m_asked.begin());
        emit due();
    }
    m_now = until;
}
