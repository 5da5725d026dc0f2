// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

#include <memory>

class QWidget;

// While held, logging off or shutting down the computer is held off where the system lets a program
// do so (Windows: the session's end waits and shows the reason); elsewhere it does nothing.
class SessionEndHold : public QObject
{
    Q_OBJECT

public:
    explicit SessionEndHold(QWidget* window);
    ~SessionEndHold() override;

    void setHeld(bool held, const QString& reason);
    bool isHeld() const { return m_held; }

private:
    QWidget* m_window;
    bool m_held = false;
    std::unique_ptr<QAbstractNativeEventFilter> m_filter;
};
