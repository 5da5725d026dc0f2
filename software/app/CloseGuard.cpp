// SPDX-License-Identifier: GPL-3.0-or-later
#include "CloseGuard.h"

#include "flow/Deadline.h"

#include <QCoreApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QWidget>

// Runs on two pieces of state: the phase of the upgrade, set by the reports from outside, and one
// pending request, recorded by eventFilter(). Phase changes go through enter() to settle(), which
// releases the request once the phase is Idle. A stop then goes straight to carryOut(), while a
// close first waits for m_resultInView to run out.
CloseGuard::CloseGuard(QWidget* window, FlowClock* clock)
    : QObject(window)
    , m_window(window)
    , m_resultInView(new Deadline(clock, resultInViewMs, this))
    , m_sessionEndHold(new SessionEndHold(window))
{
    connect(m_resultInView, &Deadline::passed, this, [this] { carryOut(); });
    window->installEventFilter(this);
}

bool CloseGuard::finishing() const
{
    return m_request != Request::None && !m_resultInView->isActive();
}

void CloseGuard::downloadStarted()
{
    enter(Phase::Downloading);
}

void CloseGuard::downloadEnded(bool boardRestarts)
{
    enter(boardRestarts ? Phase::AwaitingReturn : Phase::Idle);
}

void CloseGuard::writtenBoardBack()
{
    // Reports in another phase are ignored, so a late one cannot end a download or a check that
    // has begun since.
    if (m_phase == Phase::AwaitingReturn)
        enter(Phase::Idle);
}

void CloseGuard::checkStarted()
{
    enter(Phase::Verifying);
}

void CloseGuard::checkEnded()
{
    if (m_phase == Phase::Verifying)
        enter(Phase::Idle);
}

void CloseGuard::flowStopped()
{
    enter(Phase::Idle);
}

void CloseGuard::returnGivenUp()
{
    if (m_phase != Phase::AwaitingReturn)
        return;
    // Must come before enter(), whose settle() emits finishingEnded.
    if (m_request == Request::Close)
        emit closingWithoutReturn();
    enter(Phase::Idle);
}

void CloseGuard::enter(Phase phase)
{
    m_phase = phase;
    settle();
}

bool CloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || !upgradeUnderWay())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Close) {
        event->ignore();
        request(Request::Close);
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Q || key == Qt::Key_Escape) {
            request(Request::Stop);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void CloseGuard::request(Request request)
{
    const bool first = m_request == Request::None;
    // A close outranks a stop: the program ends once the upgrade is finished.
    if (request == Request::Close || first)
        m_request = request;
    // The start is announced once per wait: Escape followed by a close turns Stop into Close
    // without a second signal.
    if (!first)
        return;
    qInfo() << (request == Request::Close ? "Close" : "Stop")
            << "requested during the upgrade: finishing it first";
    emit finishingStarted();
}

void CloseGuard::settle()
{
    // Logging off or shutting down waits for the upgrade as a close does, where the system allows it.
    m_sessionEndHold->setHeld(upgradeUnderWay(), QStringLiteral("The device's firmware is being upgraded."));
    // With the result already in view, a further Idle report neither emits finishingEnded again
    // nor restarts the countdown.
    if (upgradeUnderWay() || m_request == Request::None || m_resultInView->isActive())
        return;
    emit finishingEnded();
    // The result stays in view for a moment before the window goes.
    if (m_request == Request::Close)
        m_resultInView->start();
    else
        carryOut();
}

void CloseGuard::carryOut()
{
    // Cleared before acting: if a new download began during the countdown, close() lands in
    // eventFilter() again and counts as a first request, announced anew.
    const Request request = m_request;
    m_request = Request::None;
    if (request == Request::Close) {
        m_window->close();
    } else if (request == Request::Stop) {
        // The key the user pressed, now that it may act.
        QCoreApplication::postEvent(
            m_window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    }
}
