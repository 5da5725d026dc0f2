// SPDX-License-Identifier: GPL-3.0-or-later
// The whole upgrade without a window: the real worker and flow against the simulator script.
#include "LogCapture.h"
#include "TestPaths.h"
#include "dfu/FirmwareImage.h"
#include "dfu/Simulator.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "platform/WorkingDir.h"
#include "records/FwInfo.h"
#include "worker/SM_A.h"

#include <QFile>
#include <QState>
#include <QtTest>

// Runs the real worker and the flow together from the first connection to the verdict, once with a
// matching read-back and once with a differing one. The worker's signals move the flow, and
// do_download() stands for the user's click. The labels of the states entered are collected and
// compared as one sequence, so a detour fails as surely as a wrong end. The image and the
// simulator must be set up before a flow is made.
class TestHeadlessUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void upgrade_data();
    void upgrade();
};

void TestHeadlessUpgrade::initTestCase()
{
    QVERIFY(workingDir.create());
    const QString image = QString::fromUtf8(lumetraEmbeddedFirmwareBin);
    QVERIFY(QFile::copy(image, workingFilePath(firmwareBinName)));
    qputenv("LUMETRA_SIM_FIRMWARE", image.toLocal8Bit());
    setUpSimulator(true);

    const FW_Info& desired = desiredFwInfo();
    QVERIFY(desired.valid);
    // With an image for another product the flow would not take the M4 board of the first row to
    // B2.
    QCOMPARE(int(desired.product.type), 36);
}

void TestHeadlessUpgrade::upgrade_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("verdict");

    QTest::newRow("older firmware, installed and verified") << "m4_old_firmware"
                                                            << "B6";
    QTest::newRow("read-back differs") << "readback_differs"
                                       << "B7";
}

void TestHeadlessUpgrade::upgrade()
{
    QFETCH(QString, config);
    QFETCH(QString, verdict);

    const LogCapture log;
    ToolRunner runner;
    QCOMPARE(setUpSimulationConfig(runner, config), 0);

    SM_A worker(
        runner, workingFilePath(firmwareBinName), embeddedFirmwareSha256(), workingFilePath(uploadedFwName));
    worker.idleSleepMs = 50;
    worker.connectedSleepMs = 50;
    SM_B flow(&worker, desiredFwInfo().product.type, desiredFwInfo().rev);

    QStringList entered;
    const auto states = flow.findChildren<QState*>(QString(), Qt::FindDirectChildrenOnly);
    for (QState* state : states) {
        const QString label = state->objectName().left(2);
        connect(state, &QState::entered, this, [&entered, label] { entered << label; });
    }
    QStringList results;
    connect(&flow, &SM_B::sig_FwMatches, this, [&results] { results << "FwMatches"; });
    connect(&flow, &SM_B::sig_FwDiffers, this, [&results] { results << "FwDiffers"; });
    // The worker starts once the machine runs, so its first DevConn finds B1 active.
    connect(&flow, &QStateMachine::started, this, [&worker] { worker.start(); });

    flow.start();
    QTRY_COMPARE_WITH_TIMEOUT(entered, (QStringList { "B1", "B2" }), 20000);
    QCOMPARE(log.matching("Device connected with:").size(), 1);

    flow.do_download();
    QTRY_VERIFY_WITH_TIMEOUT(entered.contains(verdict), 60000);
    // The second B1 is the written board going away to restart. It comes back with the desired
    // revision, so the flow goes to B4 and not to B2.
    QCOMPARE(entered, (QStringList { "B1", "B2", "B3", "B1", "B4", verdict }));
    QCOMPARE(results, QStringList { verdict == "B6" ? "FwMatches" : "FwDiffers" });
    QCOMPARE(log.matching("Device connected with:").size(), 2);
    QCOMPARE(worker.deviceInfo().FW_revision, desiredFwInfo().rev);

    flow.stop();
    // The thread must have ended before the local worker is destroyed.
    worker.requestStop();
    QVERIFY(worker.wait(10000));
}

QTEST_MAIN(TestHeadlessUpgrade)
#include "tst_headless_upgrade.moc"
