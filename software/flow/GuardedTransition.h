// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSignalTransition>

#include <functional>

// A signal transition that is taken only when its guard agrees.
class GuardedTransition : public QSignalTransition
{
    Q_OBJECT

public:
    using Guard = std::function<bool()>;

    // `signal` in the string form that SIGNAL() makes, e.g. "2sig_DevConn()".
    GuardedTransition(const QObject* sender, const char* signal, Guard guard, QState* sourceState = nullptr);

protected:
    bool eventTest(QEvent* event) override;

private:
    Guard m_guard;
};
