// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <optional>

class FlowClock;

// A time limit on a clock: once started it passes after its length, once, unless it is stopped or
// started again first. It never passes before its time, however early a timer fires.
class Deadline : public QObject
{
    Q_OBJECT

public:
    Deadline(FlowClock* clock, int lengthMs, QObject* parent);

    int lengthMs() const { return m_lengthMs; }
    // For the next start; one that runs keeps its time.
    void setLengthMs(int lengthMs) { m_lengthMs = lengthMs; }
    void start();
    void stop() { m_dueAt.reset(); }
    bool isActive() const { return m_dueAt.has_value(); }

signals:
    void passed();

private:
    void check();

    FlowClock* m_clock;
    int m_lengthMs;
    std::optional<qint64> m_dueAt;
};
