// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

// About how long a transfer has left, from the tool's own figures and the times they arrived: the rate
// since the tool's first figure of the transfer, so that one slow or quick report cannot swing it.
class TimeLeft
{
public:
    // Before this long, or this few percent, after the first figure the rate says nothing yet.
    static constexpr qint64 settleMs = 2000;
    static constexpr int settlePercent = 3;

    // Forgets the transfer: the next figure is the first of a new one.
    void restart();
    // The tool's figure for the whole transfer (0 to 100), at `nowMs` on a steady clock.
    void report(int percent, qint64 nowMs);
    // "about 20 s left", or empty while no reasonable estimate exists (and once the transfer is at 100).
    QString text() const;

    // How a remaining time is told: in steps of 5 s under a minute, in whole minutes above it.
    static QString wording(qint64 remainingMs);

private:
    qint64 m_firstAt = -1;
    int m_firstPercent = 0;
    qint64 m_lastAt = -1;
    int m_lastPercent = 0;
};
