// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program in real-device mode, with the dfu-util it embeds and unpacks, against the emulated
// boot-loader: the upgrade of an older device, and what each injected fault leads to.

#include "EmulatorLayout.h"
#include "EmulatorState.h"
#include "app/AppGlobals.h"
#include "app/StartUp.h"
#include "app/StatusPresenter.h"
#include "app/Wiring.h"
#include "dfu/DeviceListing.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "platform/WorkingDir.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"
#include "worker/SM_A.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QState>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QString doneText = QStringLiteral("Done. Disconnect USB cable.");
const QString differsText = QStringLiteral("Check failed – Install again");
const QString notDoneText = QStringLiteral("Check not done – Check again");

// What the user reads in the status line.
QString statusText()
{
    QTextDocument document;
    document.setHtml(mainWindow->statusLabel()->text());
    return document.toPlainText();
}
const QString oldRevision = QStringLiteral("2.0.0");
constexpr int flowTimeoutMs = 60000;

// A Lumetra M4 identity record (product type 36) at the start of an otherwise erased OTP area.
QByteArray m4Otp()
{
    QByteArray otp(528, '\xFF');
    otp.replace(0, 16,
        QByteArray::fromHex("11472301"
                            "24FFFFFF"
                            "0000000000000000"));
    return otp;
}

} // namespace

class TestRealDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void olderDeviceIsUpgradedAndVerified();
    void barFollowsTheToolsOwnProgress();
    void faultEndsInTruthfulState_data();
    void faultEndsInTruthfulState();
    void checkAgainReadsTheBoardBackOnly();
    void noToolRunsWhileNothingIsAttached();
    void deviceWhoseIdsCannotBeReadIsLookedFor();
    void deviceThatCannotBeOpenedIsNeverIdentified();
    void boardSwappedInIsNeitherWrittenNorDone_data();
    void boardSwappedInIsNeitherWrittenNorDone();
    void pollingStopsAndResumes();
    void whatEndsAnUpgrade_data();
    void whatEndsAnUpgrade();
    void listingThatNamesNoSingleBoard_data();
    void listingThatNamesNoSingleBoard();
    void failedDownloadStaysFailed_data();
    void failedDownloadStaysFailed();

private:
    QString plugIn(const QString& fault = {});
    bool inState(const char* label) const;
    bool finished() const { return m_entered.contains("B6") || m_entered.contains("B7"); }

    QTemporaryDir m_stateDir;
    std::unique_ptr<EmulatorState> m_emulator;
    // The program's runner. Its time-out is short for the whole run, so that a hung run is ended soon:
    // the emulated board answers at once, and a transfer that reports progress is not ended by it.
    ToolRunner m_runner { [] {
        ToolSettings settings;
        settings.timeoutMs = 3000;
        return settings;
    }() };
    QByteArray m_image;
    QByteArray m_oldImage;
    QByteArray m_newerImage;
    QString m_device;
    QStringList m_entered; // labels of the flow states entered since the device was plugged in
    int m_devices = 0;
    int m_scanCycles = 0;
};

void TestRealDevice::initTestCase()
{
    if (!QFileInfo(EmulatorState::dfuUtil()).isExecutable())
        QSKIP("dfu-util is not installed");
    QVERIFY(m_stateDir.isValid());
    m_emulator = std::make_unique<EmulatorState>(m_stateDir.path());
    // Inherited by every tool run of the program.
    qputenv("LD_LIBRARY_PATH", EmulatorState::libraryDirectory().toLocal8Bit());
    qputenv(emulator::stateEnvironmentVariable, m_stateDir.path().toLocal8Bit());
    // The program's bus watcher sees the emulated boot-loaders there.
    qputenv("LUMETRA_SYSFS_ROOT", m_emulator->sysfsRoot().toLocal8Bit());

    const QString oldImagePath = m_stateDir.filePath("old.bin");
    QCOMPARE(QProcess::execute(QStringLiteral(LUMETRA_MAKE_DEMO_FIRMWARE), { oldImagePath, oldRevision }), 0);
    const QString newerImagePath = m_stateDir.filePath("newer.bin");
    QCOMPARE(QProcess::execute(QStringLiteral(LUMETRA_MAKE_DEMO_FIRMWARE), { newerImagePath, "2.10.0" }), 0);
    QFile newerImage(newerImagePath);
    QVERIFY(newerImage.open(QIODevice::ReadOnly));
    m_newerImage = newerImage.readAll();
    QFile oldImage(oldImagePath);
    QVERIFY(oldImage.open(QIODevice::ReadOnly));
    m_oldImage = oldImage.readAll();

    // Without -s the program uses the real device.
    startUp(m_runner);
    sm_A->idleSleepMs = 100;
    sm_A->connectedSleepMs = 200;
    connect(sm_A, &SM_A::sig_scanning, this, [this] { ++m_scanCycles; });
    for (QState* state : sm_B->findChildren<QState*>())
        connect(state, &QState::entered, this, [this, state] { m_entered << state->objectName().left(2); });

    QFile image(workingFilePath(firmwareBinName));
    QVERIFY(image.open(QIODevice::ReadOnly));
    m_image = image.readAll();
    QVERIFY(!m_image.isEmpty());
    QTRY_VERIFY(inState("B1"));
}

void TestRealDevice::cleanupTestCase()
{
    if (sm_B)
        shutDown(0, m_runner);
}

void TestRealDevice::init()
{
    QVERIFY(inState("B1"));
    m_entered.clear();
}

void TestRealDevice::cleanup()
{
    // Unplugging ends every outcome in B1.
    m_emulator->setUnplugged(m_device, true);
    QTRY_VERIFY_WITH_TIMEOUT(inState("B1"), flowTimeoutMs);
    const int cycles = m_scanCycles;
    QTRY_VERIFY_WITH_TIMEOUT(m_scanCycles > cycles + 1, flowTimeoutMs); // no tool run still at the device
    m_emulator->removeDevice(m_device);
}

QString TestRealDevice::plugIn(const QString& fault)
{
    // A new serial each time, so that the worker identifies the device afresh.
    m_device = QStringLiteral("32763650%1").arg(++m_devices, 4, 16, QLatin1Char('0')).toUpper();
    m_emulator->addDevice(m_device, m_device);
    m_emulator->setOtp(m_device, m4Otp());
    m_emulator->setFlash(m_device, m_oldImage);
    m_emulator->setReappearMs(m_device, 500);
    if (!fault.isEmpty())
        m_emulator->addFault(m_device, fault);
    return m_device;
}

bool TestRealDevice::inState(const char* label) const
{
    for (const QAbstractState* state : sm_B->configuration()) {
        if (state->objectName().startsWith(QLatin1String(label)))
            return true;
    }
    return false;
}

void TestRealDevice::olderDeviceIsUpgradedAndVerified()
{
    // What the window shows each time the flow has no device: after the download, while the device
    // restarts, the bar says so instead of disappearing.
    QStringList barWithoutDevice;
    QObject watching; // ends with the test, and the connection with it
    connect(sm_B, &SM_B::sig_UpgradeImpossible, &watching, [&barWithoutDevice] {
        const ProgressBar* const bar = mainWindow->progressBar();
        barWithoutDevice << (bar->isVisible() ? bar->format() : QStringLiteral("(hidden)"));
    });
    const QString device = plugIn();
    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    QCOMPARE(sm_B->connectedDevice().device_type, quint8(36));
    QCOMPARE(sm_B->connectedDevice().FW_revision, oldRevision);
    QVERIFY(mainWindow->installButton()->isEnabled());

    QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), flowTimeoutMs);
    // Download, the device leaves (the flow is back in B1) and returns with the new revision.
    QCOMPARE(m_entered, (QStringList { "B2", "B3", "B1", "B4", "B6" }));
    QVERIFY(m_emulator->hasLeft(device));
    QCOMPARE(sm_B->connectedDevice().FW_revision, appSettings.revisionText);
    QCOMPARE(mainWindow->progressBar()->format(), doneText);
    QCOMPARE(mainWindow->progressBar()->value(), mainWindow->progressBar()->maximum());
    QCOMPARE(m_emulator->flash(device, m_image.size()), m_image);
    QCOMPARE(barWithoutDevice, QStringList { QStringLiteral("Device restarting…") });
}

// With a download slow enough to see (each 2 KiB block takes 20 ms on the device), the worker passes on
// what the tool prints as it prints it, and the bar shows those figures rather than the time.
void TestRealDevice::barFollowsTheToolsOwnProgress()
{
    QString phase;
    QMap<QString, QList<int>> reported; // the worker's figures, by transfer
    QList<QPair<QString, int>> shown; // the bar's values with its text
    QList<QMetaObject::Connection> connections {
        connect(sm_A, &SM_A::sig_FwDownloading, this, [&phase] { phase = QStringLiteral("download"); }),
        connect(sm_A, &SM_A::sig_FwDownloaded, this, [&phase] { phase.clear(); }),
        connect(sm_A, &SM_A::sig_FwUploading, this, [&phase] { phase = QStringLiteral("read-back"); }),
        connect(sm_A, &SM_A::sig_progress, this,
            [&phase, &reported](int percent) { reported[phase.isEmpty() ? "outside" : phase] << percent; }),
        connect(mainWindow->progressBar(), &QProgressBar::valueChanged, this,
            [&shown](int value) { shown << qMakePair(mainWindow->progressBar()->format(), value); }),
    };

    plugIn(QStringLiteral("slow-write 20"));
    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), flowTimeoutMs);
    for (const QMetaObject::Connection& connection : connections)
        disconnect(connection);
    QCOMPARE(m_entered.last(), QStringLiteral("B6"));

    QVERIFY(!reported.contains("outside"));
    const QList<int> download = reported.value("download");
    const QList<int> readBack = reported.value("read-back");
    // Erase and write, each reported as the tool goes: several steps of the write half arrive apart.
    QVERIFY2(std::count_if(download.begin(), download.end(), [](int p) { return p > 50 && p < 100; }) >= 3,
        qPrintable(QStringLiteral("download figures: %1")
                       .arg(QVariant::fromValue(download).toStringList().join(' '))));
    QVERIFY(std::is_sorted(download.begin(), download.end()));
    QCOMPARE(std::adjacent_find(download.begin(), download.end()), download.end()); // only rises are sent
    QCOMPARE(download.last(), 100);
    QVERIFY(!readBack.isEmpty());
    QCOMPARE(readBack.last(), 100);

    // Every figure of the download was shown under its text, and from the tool's first report on
    // nothing else (time had moved the bar at most a step or two before it).
    QList<int> reportedAboveZero = download;
    reportedAboveZero.removeAll(0);
    QList<int> shownWhileDownloading;
    for (const auto& value : shown) {
        if (value.first == QLatin1String("Upgrading firmware") && value.second > 0)
            shownWhileDownloading << value.second;
    }
    while (!shownWhileDownloading.isEmpty() && shownWhileDownloading.first() < reportedAboveZero.first())
        shownWhileDownloading.removeFirst();
    QCOMPARE(shownWhileDownloading, reportedAboveZero);
    QVERIFY(shown.contains(qMakePair(QStringLiteral("Checking firmware…"), 100)));
}

void TestRealDevice::faultEndsInTruthfulState_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("barText"); // when not done

    QTest::newRow("write fails half way") << "fail-write 0x08004000" << false << differsText;
    // The tool reports a failure, but the read-back proves the write.
    QTest::newRow("status after the leave request fails") << "leave-status" << true << QString();
    QTest::newRow("device vanishes during the download") << "vanish 0x08004000" << false << differsText;
    QTest::newRow("read-back returns a corrupted byte") << "corrupt-read 0x08008000" << false << differsText;
    // The board stops answering half way through the read-back: ended at the tool's time-out, nothing
    // was compared.
    QTest::newRow("read-back hangs") << "hang upload 0x08004000" << false << notDoneText;
}

void TestRealDevice::faultEndsInTruthfulState()
{
    QFETCH(QString, fault);
    QFETCH(bool, done);
    QFETCH(QString, barText);

    plugIn(fault);
    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), flowTimeoutMs);

    QCOMPARE(m_entered.last(), done ? QStringLiteral("B6") : QStringLiteral("B7"));
    QCOMPARE(mainWindow->progressBar()->format() == doneText, done);
    // Either way the bar stays in sight with the outcome.
    QVERIFY(mainWindow->progressBar()->isVisible());
    QCOMPARE(mainWindow->progressBar()->format(), done ? doneText : barText);
    // After a difference the user may try again.
    QCOMPARE(mainWindow->installButton()->isEnabled(), !done);
}

// After a check that could not be done, "Check again" (here with the key a keyboard user presses) reads
// the same board back with the real tool: nothing is erased or written, and the board written in this
// run ends in "Done." once it reads back equal.
void TestRealDevice::checkAgainReadsTheBoardBackOnly()
{
    const QString device = plugIn(QStringLiteral("hang upload 0x08004000"));
    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), flowTimeoutMs);
    QCOMPARE(m_entered.last(), QStringLiteral("B7"));
    QCOMPARE(mainWindow->progressBar()->format(), notDoneText);

    // The board answers again; what it does from now on is in its journal.
    QFile faults(m_emulator->path(device, emulator::faultsFile));
    QVERIFY(faults.open(QIODevice::WriteOnly | QIODevice::Truncate));
    faults.close();
    const int journalBefore = m_emulator->journal(device).size();
    m_entered.clear();
    QTest::keyClick(mainWindow->installButton(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(finished(), flowTimeoutMs);
    QCOMPARE(m_entered, (QStringList { "B4", "B6" }));
    QCOMPARE(mainWindow->progressBar()->format(), doneText);
    const QStringList since = m_emulator->journal(device).mid(journalBefore);
    for (const QString& entry : since)
        QVERIFY2(!entry.contains(QLatin1String("erase")) && !entry.contains(QLatin1String("write")),
            qPrintable(entry));
    QCOMPARE(m_emulator->flash(device, m_image.size()), m_image);
}

// With nothing on the bus the worker keeps its cycle without running dfu-util; a boot-loader that
// appears ends the idle pause at once.
void TestRealDevice::noToolRunsWhileNothingIsAttached()
{
    sm_A->idleSleepMs = 2000;
    const auto restorePause = qScopeGuard([] { sm_A->idleSleepMs = 100; });
    QObject counting;
    int noDevice = 0;
    connect(sm_A, &SM_A::sig_NoDevConn, &counting, [&noDevice] { ++noDevice; });
    const int runs = m_emulator->toolRuns();
    QTRY_VERIFY_WITH_TIMEOUT(noDevice >= 2, 3 * 2000);
    QCOMPARE(m_emulator->toolRuns(), runs);

    QElapsedTimer sincePlugIn;
    sincePlugIn.start();
    plugIn();
    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    QVERIFY2(sincePlugIn.elapsed() < 1500, "found only after the idle pause");
    QVERIFY(m_emulator->toolRuns() > runs);
}

// A sandbox may hide a device's ids on the bus: the program cannot rule the boot-loader out, so it looks.
void TestRealDevice::deviceWhoseIdsCannotBeReadIsLookedFor()
{
    QTest::keyClick(mainWindow, Qt::Key_Escape);
    QTRY_VERIFY(!sm_B->isRunning());
    QTRY_VERIFY(sm_A->isFinished());
    const QString device = plugIn();
    // As root a read cannot be refused: a folder stands where the file was.
    const QString vendor = m_emulator->sysfsRoot() + "/bus/usb/devices/" + device + "/idVendor";
    QVERIFY(QFile::remove(vendor));
    QVERIFY(QDir().mkdir(vendor));
    QTest::keyClick(mainWindow, Qt::Key_R);
    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
}

void TestRealDevice::deviceThatCannotBeOpenedIsNeverIdentified()
{
    // Counted in a context object that ends with the test: the worker outlives this test's stack.
    int identifications = 0;
    QObject counting;
    connect(sm_A, &SM_A::sig_readingInfo, &counting, [&identifications] { ++identifications; });
    plugIn(QStringLiteral("open-access"));
    const int cycles = m_scanCycles;
    QTRY_VERIFY_WITH_TIMEOUT(m_scanCycles >= cycles + 5, flowTimeoutMs);
    QCOMPARE(identifications, 0);
    QVERIFY(m_entered.isEmpty());
    QVERIFY(!mainWindow->installButton()->isEnabled());

    // dfu-util lists nothing and exits with 0; only its error channel tells of the boot-loader. The
    // window names the problem and the fix.
    const DeviceListing listing = listDfuDevices(m_runner);
    QCOMPARE(listing.status, 1);
    QVERIFY(listing.serials.isEmpty());
    QCOMPARE(listing.unopened.size(), 1);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^dfu-util: Cannot open DFU device 0483:df11 found on devnum \\d+ "
                                          "\\(LIBUSB_ERROR_ACCESS\\)$"))
            .match(listing.unopened.first())
            .hasMatch(),
        qPrintable(listing.unopened.first()));
    QVERIFY2(statusText().startsWith(
                 QStringLiteral("A device in boot-loader mode was found, but this program may not open it.\n"
                                "Install the lumetra-upgrade package (its udev rule gives access)")),
        qPrintable(statusText()));
}

// Q or Escape stop the worker and the flow; R starts both again, and a device plugged in meanwhile is
// found.
void TestRealDevice::pollingStopsAndResumes()
{
    QTest::keyClick(mainWindow, Qt::Key_Escape);
    QTRY_VERIFY(!sm_B->isRunning());
    QTRY_VERIFY(sm_A->isFinished());
    QVERIFY(statusText().startsWith(QStringLiteral("The program no longer looks for the device")));

    plugIn();
    QTest::keyClick(mainWindow, Qt::Key_R);
    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    QVERIFY(sm_A->isRunning());
    QVERIFY(mainWindow->installButton()->isEnabled());
}

void TestRealDevice::boardSwappedInIsNeitherWrittenNorDone_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("afterDownload");

    // As the tool is started: only the serial in the command stops it.
    QTest::newRow("at the instant the download starts") << "download" << false;
    QTest::newRow("at the instant the read-back starts") << "read-back" << true;
    // While the worker waits with the command: the listing before the command notices.
    QTest::newRow("while the download command waits") << "download pending" << false;
    QTest::newRow("while the read-back command waits") << "read-back pending" << true;
}

void TestRealDevice::boardSwappedInIsNeitherWrittenNorDone()
{
    QFETCH(QString, moment);
    QFETCH(bool, afterDownload);

    const QString judged = plugIn();
    const QString newcomer = QStringLiteral("2063365B4D31");
    std::atomic<bool> swapped { false };
    const auto swap = [&] {
        if (swapped.exchange(true))
            return;
        // A board with a blank OTP takes the judged one's place; at the read-back it already holds the
        // image, so that reading it back would wrongly pass the judged board as done.
        m_emulator->setUnplugged(judged, true);
        m_emulator->addDevice(newcomer, newcomer);
        if (afterDownload)
            m_emulator->setFlash(newcomer, m_image);
    };

    // The worker is held where it has just entered W4 (no tool run in progress), so that the board
    // can be swapped and the flow's command posted before its pause and the listing that follows.
    std::atomic<bool> armed { false };
    std::atomic<bool> held { false };
    QSemaphore resume;
    QObject context;
    if (moment == "download") {
        connect(sm_A, &SM_A::sig_FwDownloading, &context, swap, Qt::DirectConnection);
    } else if (moment == "read-back") {
        connect(sm_A, &SM_A::sig_FwUploading, &context, swap, Qt::DirectConnection);
    } else {
        connect(
            sm_A, &SM_A::sig_W4_entered, &context,
            [&] {
                if (!armed.exchange(false))
                    return;
                held = true;
                resume.tryAcquire(1, flowTimeoutMs);
            },
            Qt::DirectConnection);
        // After the download, the first W4 follows the identification of the board that came back.
        if (afterDownload)
            connect(
                sm_A, &SM_A::sig_FwDownloaded, &context, [&] { armed = true; }, Qt::DirectConnection);
    }

    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    if (moment == "download pending") {
        armed = true;
        QTRY_VERIFY_WITH_TIMEOUT(held, flowTimeoutMs);
    }
    QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
    if (moment == "read-back pending") {
        QTRY_VERIFY_WITH_TIMEOUT(held, flowTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(inState("B4"), flowTimeoutMs);
    }
    if (held) {
        QCOMPARE(sm_A->pendingCommand(), int(afterDownload ? UploadAndVerify : Download));
        swap();
        resume.release();
    }

    // The newcomer is judged for what it is: a board with a blank OTP record.
    QTRY_VERIFY_WITH_TIMEOUT(inState("B9"), flowTimeoutMs);
    QVERIFY(swapped);
    m_device = newcomer; // unplugged by cleanup()
    QVERIFY2(!m_entered.contains("B6"), qPrintable(m_entered.join(' ')));
    QVERIFY(mainWindow->progressBar()->format() != doneText);
    QCOMPARE(m_emulator->flash(newcomer, m_image.size()),
        afterDownload ? m_image : QByteArray(m_image.size(), '\xFF'));
    if (afterDownload) {
        QCOMPARE(m_emulator->flash(judged, m_image.size()), m_image);
        // The verification the flow waited for was reported as failed.
        QVERIFY2(m_entered.contains("B7"), qPrintable(m_entered.join(' ')));
    } else {
        QCOMPARE(m_emulator->flash(judged, m_oldImage.size()), m_oldImage);
    }
    m_emulator->removeDevice(judged);
}

namespace {

StatusPresenter::Situation situation()
{
    return mainWindow->findChild<StatusPresenter*>()->situation();
}

} // namespace

// How an upgrade ends when the board, or another board, does not do what the user expects: the window
// never says "Done." for a board that was not written and read back, and says what did happen.
void TestRealDevice::whatEndsAnUpgrade_data()
{
    using S = StatusPresenter::Situation;
    QTest::addColumn<QString>("kind");
    QTest::addColumn<StatusPresenter::Situation>("ending");
    QTest::addColumn<bool>("imageWritten");

    // The tool exits with 0, but without the erase the flash holds old and new bits mixed.
    QTest::newRow("the erase did not take") << "skip-erase" << S::InstallDidNotTake << false;
    QTest::newRow("newer firmware, going back declined") << "newer, declined" << S::NewerOnBoard << false;
    QTest::newRow("newer firmware, going back confirmed") << "newer, confirmed" << S::Done << true;
    QTest::newRow("service installation on a blank board") << "blank" << S::ServiceDone << true;
    // Its identity record names a product type that the table does not know; key A changes nothing.
    QTest::newRow("a product the table does not know, key A")
        << "unknown product" << S::OtherProduct << false;
    // The written board stays away; a board that already has the image is plugged in instead.
    QTest::newRow("another board after the installation")
        << "other board" << S::OtherBoardAfterInstall << true;
}

void TestRealDevice::whatEndsAnUpgrade()
{
    QFETCH(QString, kind);
    QFETCH(StatusPresenter::Situation, ending);
    QFETCH(bool, imageWritten);

    const QString device = plugIn(kind == "skip-erase" ? kind : QString());
    bool confirm = kind == "newer, confirmed";
    QStringList asked;
    auto* presenter = mainWindow->findChild<StatusPresenter*>();
    presenter->setDowngradeQuestion([&](const QString& onBoard, const QString& embedded) {
        asked << onBoard + " -> " + embedded;
        return confirm;
    });
    if (kind.startsWith("newer"))
        m_emulator->setFlash(device, m_newerImage);
    if (kind == "blank")
        m_emulator->setOtp(device, QByteArray(528, '\xFF'));
    if (kind == "other board")
        m_emulator->setReappearMs(device, 600000);
    const bool unknownProduct = kind == "unknown product";
    if (unknownProduct) {
        QByteArray otp = m4Otp();
        otp[4] = char(0x77);
        m_emulator->setOtp(device, otp);
    }

    QTRY_VERIFY_WITH_TIMEOUT(inState(kind == "blank" ? "B9" : unknownProduct ? "B8" : "B2"), flowTimeoutMs);
    if (kind == "blank" || unknownProduct) {
        QVERIFY(!mainWindow->installButton()->isEnabled());
        QTest::keyClick(mainWindow, Qt::Key_A);
    }
    QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
    QString other;
    if (kind == "other board") {
        QTRY_VERIFY_WITH_TIMEOUT(m_emulator->hasLeft(device), flowTimeoutMs);
        other = QStringLiteral("2063365B4D32");
        m_emulator->addDevice(other, other);
        m_emulator->setOtp(other, m4Otp());
        m_emulator->setFlash(other, m_image);
        QTRY_VERIFY_WITH_TIMEOUT(m_entered.contains("B6"), flowTimeoutMs);
    } else if (kind == "newer, declined" || unknownProduct) {
        QTest::qWait(1500);
        QVERIFY2(!m_entered.contains("B3"), qPrintable(m_entered.join(' ')));
    } else if (ending == StatusPresenter::Situation::InstallDidNotTake) {
        QTRY_VERIFY_WITH_TIMEOUT(m_entered.count("B2") == 2, flowTimeoutMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(finished(), flowTimeoutMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(situation(), ending, 5000);
    presenter->setDowngradeQuestion({});

    QCOMPARE(asked, kind.startsWith("newer") ? QStringList { "2.10.0 -> 2.1.0" } : QStringList());
    const bool done
        = ending == StatusPresenter::Situation::Done || ending == StatusPresenter::Situation::ServiceDone;
    QCOMPARE(mainWindow->progressBar()->isVisible() && mainWindow->progressBar()->format() == doneText, done);
    // The board the user installed holds the image, whether or not it could be checked.
    QCOMPARE(m_emulator->flash(device, m_image.size()) == m_image, imageWritten);
    if (unknownProduct)
        QVERIFY2(statusText().startsWith("This is a device of an unknown product (type 119), not an M4"),
            qPrintable(statusText()));
    if (!other.isEmpty()) {
        QVERIFY(statusText().startsWith("The M4 just installed has not been checked"));
        // The installed board comes back in the other's place and is checked, so that no board is still
        // awaited when the next test begins.
        m_emulator->removeDevice(other);
        m_emulator->bringBack(device);
        QTRY_COMPARE_WITH_TIMEOUT(situation(), StatusPresenter::Situation::Done, flowTimeoutMs);
    }
}

// Boot-loaders that no command can be pinned to alone: the window names the problem and nothing is read.
void TestRealDevice::listingThatNamesNoSingleBoard_data()
{
    using S = StatusPresenter::Situation;
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<StatusPresenter::Situation>("shown");
    QTest::addColumn<int>("alternates"); // that each boot-loader lists; 4 is the expected kind's number
    QTest::newRow("two boot-loaders with one serial")
        << QStringList { "3276365D3231", "3276365D3231" } << S::Several << 4;
    QTest::newRow("a serial that is not hexadecimal") << QStringList { "SERIAL-1" } << S::UnusableSerial << 4;
    QTest::newRow("an empty serial") << QStringList { "" } << S::UnusableSerial << 4;
    QTest::newRow("three alternate settings")
        << QStringList { "3276365D3231" } << S::UnexpectedBootloader << 3;
    QTest::newRow("five alternate settings")
        << QStringList { "3276365D3231" } << S::UnexpectedBootloader << 5;
}

void TestRealDevice::listingThatNamesNoSingleBoard()
{
    QFETCH(QStringList, serials);
    QFETCH(StatusPresenter::Situation, shown);
    QFETCH(int, alternates);

    int identifications = 0;
    QObject counting;
    connect(sm_A, &SM_A::sig_readingInfo, &counting, [&identifications] { ++identifications; });
    QStringList folders;
    for (int i = 0; i < serials.size(); ++i) {
        folders << QStringLiteral("board%1").arg(i);
        m_emulator->addDevice(folders.last(), serials.at(i));
        m_emulator->setOtp(folders.last(), m4Otp());
        m_emulator->setFlash(folders.last(), m_oldImage);
        m_emulator->setAlternates(folders.last(), alternates);
    }
    QTRY_COMPARE_WITH_TIMEOUT(situation(), shown, flowTimeoutMs);
    const int cycles = m_scanCycles;
    QTRY_VERIFY_WITH_TIMEOUT(m_scanCycles >= cycles + 3, flowTimeoutMs);
    QCOMPARE(identifications, 0);
    QVERIFY(m_entered.isEmpty());
    QVERIFY(!mainWindow->installButton()->isEnabled());
    for (int i = 1; i < folders.size(); ++i)
        m_emulator->removeDevice(folders.at(i));
    m_device = folders.first(); // unplugged by cleanup()
}

// The board drops off the bus half way through its download: whatever comes next, the window never
// calls it installed or merely unchecked before a read-back has shown what it holds.
void TestRealDevice::failedDownloadStaysFailed_data()
{
    using S = StatusPresenter::Situation;
    QTest::addColumn<QString>("next");
    QTest::addColumn<StatusPresenter::Situation>("ending");
    QTest::addColumn<bool>("checked"); // the half-written board was read back

    // The owner connects another M4 while the half-written one stays away.
    QTest::newRow("another board in its place") << "other board" << S::OtherBoardAfterFailedInstall << false;
    // Its information block lies in the part that was written, so it reports the new version.
    QTest::newRow("back with the new version") << "back" << S::CheckDiffers << true;
    QTest::newRow("back, then gone during its check") << "gone during check" << S::InstallErrorAway << true;
}

void TestRealDevice::failedDownloadStaysFailed()
{
    using S = StatusPresenter::Situation;
    QFETCH(QString, next);
    QFETCH(StatusPresenter::Situation, ending);
    QFETCH(bool, checked);

    const QString device = plugIn(QStringLiteral("vanish 0x08004000"));
    if (next == "other board")
        m_emulator->setReappearMs(device, 600000);
    QList<S> shown;
    QObject context; // ends with the test, and the connections with it
    connect(mainWindow->findChild<StatusPresenter*>(), &StatusPresenter::situationChanged, &context,
        [&shown](S situation) { shown << situation; });
    std::atomic<bool> downloaded { false };
    if (next == "gone during check") {
        // Once the board is back and identified, before its read-back (no tool runs then): it drops off
        // the bus half way through the read-back and stays away.
        connect(
            sm_A, &SM_A::sig_FwDownloaded, &context, [&downloaded] { downloaded = true; },
            Qt::DirectConnection);
        connect(
            sm_A, &SM_A::sig_DevConn, &context,
            [this, device, &downloaded] {
                if (!downloaded.exchange(false))
                    return;
                m_emulator->addFault(device, QStringLiteral("vanish 0x08008000"));
                m_emulator->setReappearMs(device, 600000);
            },
            Qt::DirectConnection);
    }

    QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
    shown.clear(); // what an earlier upgrade left in view does not count
    QTRY_VERIFY_WITH_TIMEOUT(m_emulator->hasLeft(device), flowTimeoutMs);
    QString other;
    if (next == "other board") {
        QTRY_COMPARE_WITH_TIMEOUT(situation(), S::InstallErrorAway, flowTimeoutMs);
        other = QStringLiteral("2063365B4D33");
        m_device = other; // unplugged by cleanup()
        m_emulator->addDevice(other, other);
        m_emulator->setOtp(other, m4Otp());
        m_emulator->setFlash(other, m_oldImage);
        QTRY_VERIFY_WITH_TIMEOUT(inState("B2"), flowTimeoutMs);
    }
    // Right after the download the installation error is in view already.
    if (checked)
        QTRY_VERIFY_WITH_TIMEOUT(shown.contains(S::CheckingAfterFailedInstall), flowTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(situation(), ending, flowTimeoutMs);

    QCOMPARE(shown.contains(S::CheckingAfterFailedInstall), checked);
    for (const S never : { S::Restarting, S::Checking, S::OtherBoardAfterInstall, S::CheckDropped, S::Done })
        QVERIFY2(!shown.contains(never), QMetaEnum::fromType<S>().valueToKey(int(never)));
    const QByteArray flash = m_emulator->flash(device, m_image.size());
    QCOMPARE(flash.left(2048), m_image.left(2048));
    QVERIFY(flash != m_image);
    if (!other.isEmpty()) {
        QVERIFY(statusText().startsWith("Installing version 2.1.0 on the previous M4 failed"));
        QVERIFY(mainWindow->installButton()->isEnabled()); // the newcomer is judged as usual
        m_emulator->removeDevice(device);
    }
}

// The program reads its options from the application's arguments, so the application gets the program's
// own and the test's (function names, -v2 ...) go to the test alone.
int main(int argc, char* argv[])
{
    int programArgc = 1;
    char programName[] = "lumetra-upgrade";
    char* programArgv[] = { programName, nullptr };
    QApplication app(programArgc, programArgv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestRealDevice test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_realdevice.moc"
