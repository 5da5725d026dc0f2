// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "platform/SessionEndHold.h"

class QStateMachine;
class QWidget;

// Keeps an upgrade from being abandoned half way. Closing the main window, Q and Escape wait while a
// download or a verification is under way, and after a download until the device is back and its
// flash has been compared; the window says so meanwhile. Once the flow has a result, the window shows
// it and the waiting request is carried out. Outside an upgrade they act at once, as ever.
class CloseGuard : public QObject
{
    Q_OBJECT

public:
    CloseGuard(QWidget* window, QStateMachine* flow);

    bool upgradeUnderWay() const { return m_phase != Phase::Idle; }
    // A close or stop request waits for the upgrade (and not yet for the result to be seen).
    bool finishing() const { return m_request != Request::None && !m_closeTimer.isActive(); }

    // The status text the flow would show meanwhile; shown again once the upgrade is finished.
    void holdStatusText(const QString& text) { m_heldStatusText = text; }
    QString heldStatusText() const { return m_heldStatusText; }

    // How long a device may stay away after its download before the request is carried out without
    // a verification, and how long a result stays in view before a waiting close takes effect.
    static constexpr int returnTimeoutMs = 30000;
    static constexpr int resultInViewMs = 3000;

signals:
    void finishingStarted();
    void finishingEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Phase { Idle, Downloading, AwaitingReturn, Verifying };
    enum class Request { None, Stop, Close };

    void onEntered(const QString& label);
    void request(Request request);
    void settle();
    void carryOut();

    QWidget* m_window;
    Phase m_phase = Phase::Idle;
    Request m_request = Request::None;
    QString m_heldStatusText;
    QTimer m_returnTimer;
    QTimer m_closeTimer;
    SessionEndHold* m_sessionEndHold;
};
