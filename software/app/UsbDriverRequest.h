// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/UsbDriver.h"

#include <QObject>

class QThread;

// The window's "Install the USB driver": the elevated install runs on a thread of its own, as the system's
// prompt and the install take from seconds to minutes, one at a time, and its result comes back to the
// thread that asked.
class UsbDriverRequest : public QObject
{
    Q_OBJECT

public:
    explicit UsbDriverRequest(QObject* parent = nullptr);
    ~UsbDriverRequest() override; // waits for a request still running: the install is not cut short

    bool isRunning() const { return m_thread != nullptr; }
    // Starts a request; false while one runs.
    bool start();

signals:
    void finished(UsbDriverOutcome outcome, const QString& reason);

private:
    QThread* m_thread = nullptr;
};
