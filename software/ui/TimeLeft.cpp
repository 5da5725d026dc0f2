// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimeLeft.h"

#include <algorithm>

// A first time of -1 marks that no figure has come yet; report() then takes the next one as the
// base of the rate, and text() stays empty until it has.
void TimeLeft::restart()
{
    m_firstAt = -1;
    m_lastAt = -1;
    m_firstPercent = 0;
    m_lastPercent = 0;
}

void TimeLeft::report(int percent, qint64 nowMs)
{
    percent = std::clamp(percent, 0, 100);
    if (m_firstAt < 0) {
        m_firstAt = nowMs;
        m_firstPercent = percent;
    }
    // A clock read out of order, or a lower figure, changes nothing: the estimate never runs backwards.
    m_lastAt = std::max(m_lastAt, nowMs);
    m_lastPercent = std::max(m_lastPercent, percent);
}

QString TimeLeft::text() const
{
    const qint64 spent = m_lastAt - m_firstAt;
    const int done = m_lastPercent - m_firstPercent;
    // The least progress asked for here also keeps `done` from being zero in the division below.
    if (m_firstAt < 0 || m_lastPercent >= 100 || spent < settleMs || done < settlePercent)
        return QString();
    // From 10 % at 1 s to 40 % at 7 s, 30 points took 6000 ms, so the remaining 60 take 12000 ms,
    // told as "about 10 s left".
    return wording(spent * (100 - m_lastPercent) / done);
}

QString TimeLeft::wording(qint64 remainingMs)
{
    constexpr qint64 step = 5000;
    constexpr qint64 minute = 60000;
    // Rounded to the nearest step but never to 0; from 57500 ms on this gives 60, and the minutes
    // take over.
    const qint64 seconds = std::max<qint64>(1, (remainingMs + step / 2) / step) * step / 1000;
    if (seconds < 60)
        return QStringLiteral("about %1 s left").arg(seconds);
    const qint64 minutes = std::max<qint64>(1, (remainingMs + minute / 2) / minute);
    return QStringLiteral("about %1 min left").arg(minutes);
}
