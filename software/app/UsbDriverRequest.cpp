// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbDriverRequest.h"

#include <QDebug>
#include <QThread>

// Runs the elevated install on a separate thread, then posts its result to this object's thread,
// where m_thread is set and cleared.
UsbDriverRequest::UsbDriverRequest(QObject* parent)
    : QObject(parent)
{
}

UsbDriverRequest::~UsbDriverRequest()
{
    if (m_thread)
        m_thread->wait();
}

bool UsbDriverRequest::start()
{
    if (m_thread)
        return false;
    qInfo() << "USB driver: install requested in the window";
    m_thread = QThread::create([this] {
        const UsbDriverResult result = requestElevatedUsbDriverInstall();
        QMetaObject::invokeMethod(this, [this, result] {
            // The thread that posted this may still be finishing, and deleting a running QThread
            // aborts the program.
            m_thread->wait();
            delete m_thread;
            // Cleared before the signal, so a handler of finished() can call start() again.
            m_thread = nullptr;
            emit finished(result.outcome, result.reason);
        });
    });
    m_thread->setParent(this);
    m_thread->start();
    return true;
}
