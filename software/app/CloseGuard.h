// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "platform/SessionEndHold.h"

class QWidget;

// Keeps an upgrade from being abandoned half way. Closing the main window, Q and Escape wait while a
// download really runs, while the board it wrote restarts (until it is judged again, at most
// returnTimeoutMs), and while that board is checked; the window says so meanwhile. Once the upgrade has a
// result, the window shows it and the waiting request is carried out. A download that never started, or
// another board in the written one's place, holds nothing up.
class CloseGuard : public QObject
{
    Q_OBJECT

public:
    explicit CloseGuard(QWidget* window);

    bool upgradeUnderWay() const { return m_phase != Phase::Idle; }
    // A close or stop request waits for the upgrade (and not yet for the result to be seen).
    bool finishing() const { return m_request != Request::None && !m_closeTimer.isActive(); }

    // What the upgrade does; the wiring reports it from the worker's and the flow's signals.
    void downloadStarted();
    // `boardRestarts`: the tool ran for the board, so it is awaited back.
    void downloadEnded(bool boardRestarts);
    // The written board has been judged again; a check of it may follow.
    void writtenBoardBack();
    void checkStarted();
    void checkEnded();
    // The flow no longer runs: nothing is awaited any more.
    void flowStopped();

    // How long a device may stay away after its download before the request is carried out without
    // a verification, and how long a result stays in view before a waiting close takes effect.
    static constexpr int returnTimeoutMs = 30000;
    static constexpr int resultInViewMs = 3000;
    // Tests shorten the wait for a board that does not come back.
    void setReturnTimeoutMs(int milliseconds) { m_returnTimer.setInterval(milliseconds); }

signals:
    void finishingStarted();
    // A waiting close no longer waits for the written board to come back: it goes unchecked. Just
    // before finishingEnded, so that the window's last word can say so.
    void closingWithoutReturn();
    void finishingEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Phase { Idle, Downloading, AwaitingReturn, Verifying };
    enum class Request { None, Stop, Close };

    void enter(Phase phase);
    void request(Request request);
    void settle();
    void carryOut();

    QWidget* m_window;
    Phase m_phase = Phase::Idle;
    Request m_request = Request::None;
    QTimer m_returnTimer;
    QTimer m_closeTimer;
    SessionEndHold* m_sessionEndHold;
};
