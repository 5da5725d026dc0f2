// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The flow's time: "now" in milliseconds, and a call once a time asked for has come. One clock drives
// every deadline of the flow (and the close guard's); tests hand the flow a clock they move by hand.
class FlowClock : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual qint64 now() const = 0;
    // due() follows once now() has reached `at`, or earlier (for another time asked for, or a timer that
    // fires early): whoever waits compares now() with its own time. Several times may be asked for.
    virtual void wakeAt(qint64 at) = 0;

signals:
    // A time asked for may have come.
    void due();
};

// The process's steady time. Its timer may fire a little early (the toolkit's coarse timers are
// aligned with others); whoever waits checks now() and asks again.
class SteadyClock : public FlowClock
{
    Q_OBJECT

public:
    explicit SteadyClock(QObject* parent = nullptr);

    qint64 now() const override;
    void wakeAt(qint64 at) override;

private:
    QElapsedTimer m_elapsed;
    QTimer m_timer;
    qint64 m_nextAt = 0; // the time the running timer is for
};
