// SPDX-License-Identifier: GPL-3.0-or-later
// The window's USB driver request: one at a time, its result back on the thread that asked.
#include "app/UsbDriverRequest.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

Q_DECLARE_METATYPE(UsbDriverOutcome)

class TestUsbDriverRequest : public QObject
{
    Q_OBJECT

private slots:
    void oneAtATimeAndBackOnTheAskingThread()
    {
        qRegisterMetaType<UsbDriverOutcome>();
        UsbDriverRequest request;
        QThread* heardOn = nullptr;
        connect(
            &request, &UsbDriverRequest::finished, this, [&heardOn] { heardOn = QThread::currentThread(); });
        QSignalSpy finished(&request, &UsbDriverRequest::finished);
        QVERIFY(request.start());
        QVERIFY(request.isRunning());
        QVERIFY(!request.start()); // a second click while the first request runs starts nothing
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        // No other system needs the driver: it says so.
        QCOMPARE(finished.at(0).at(0).value<UsbDriverOutcome>(), UsbDriverOutcome::NotNeeded);
        QCOMPARE(heardOn, QThread::currentThread());
        QVERIFY(!request.isRunning());
        QVERIFY(request.start()); // and once it has ended, it can be asked again
        QVERIFY(finished.wait(10000));
    }
};

QTEST_GUILESS_MAIN(TestUsbDriverRequest)
#include "tst_usbdriverrequest.moc"
