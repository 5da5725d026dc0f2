// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "flow/FlowClock.h"

#include <set>

// A clock that stands still until the test moves it. advance() goes through every time asked for on
// the way, in order, so that each deadline passes at its own time and sees that time as now().
class ManualClock : public FlowClock
{
    Q_OBJECT

public:
    using FlowClock::FlowClock;

    qint64 now() const override { return m_now; }
    void wakeAt(qint64 at) override { m_asked.insert(at); }
    void advance(qint64 milliseconds);

private:
    qint64 m_now = 0;
    std::multiset<qint64> m_asked;
};
