// SPDX-License-Identifier: GPL-3.0-or-later
#include "Deadline.h"

#include "FlowClock.h"

// Each due() from the clock only prompts a comparison of now() with the stored due time, which
// stop() empties.
Deadline::Deadline(FlowClock* clock, int lengthMs, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_lengthMs(lengthMs)
{
    connect(clock, &FlowClock::due, this, &Deadline::check);
}

void Deadline::start()
{
    m_dueAt = m_clock->now() + m_lengthMs;
    m_clock->wakeAt(*m_dueAt);
}

void Deadline::check()
{
    if (!m_dueAt)
        return;
    if (m_clock->now() < *m_dueAt) {
        m_clock->wakeAt(*m_dueAt);
        return;
    }
    // Cleared before the signal, so a slot that calls start() keeps its new time.
    m_dueAt.reset();
    emit passed();
}
