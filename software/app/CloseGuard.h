// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include "platform/SessionEndHold.h"

class Deadline;
class FlowClock;
class QWidget;

// Keeps an upgrade from being abandoned half way. Closing the main window, Q and Escape wait while a
// download really runs, while the board it wrote restarts (until it is judged again, or until the flow
// gives up waiting for it), and while that board is checked; the window says so meanwhile. Once the upgrade
// has a result, the window shows it and the waiting request is carried out. A download that never started, or
// another board in the written one's place, holds nothing up.
class CloseGuard : public QObject
{
    Q_OBJECT

public:
    // `clock`: the time a result stays in view, on the flow's clock.
    CloseGuard(QWidget* window, FlowClock* clock);

    bool upgradeUnderWay() const { return m_phase != Phase::Idle; }
    // A close or stop request waits for the upgrade (and not yet for the result to be seen).
    bool finishing() const;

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
    // The flow no longer waits for the written board: a waiting request is carried out without its check.
    void returnGivenUp();

    // How long a result stays in view before a waiting close takes effect.
    static constexpr int resultInViewMs = 3000;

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
    Deadline* m_resultInView;
    SessionEndHold* m_sessionEndHold;
};
