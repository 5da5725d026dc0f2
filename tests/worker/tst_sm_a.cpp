// SPDX-License-Identifier: GPL-3.0-or-later
// The worker thread against a stand-in dfu-util whose device the test controls through files.
#include "DeviceBlocks.h"
#include "LogCapture.h"
#include "SelectedFakeDfuUtil.h"
#include "SignalLog.h"
#include "dfu/FirmwareImage.h"
#include "platform/WorkingDir.h"
#include "worker/SM_A.h"

#include <QMetaEnum>
#include <QMutex>
#include <QtTest>

#include <memory>

namespace {

// Every worker signal by name (without "sig_"), in emission order, recorded in the worker thread; those
// without arguments are found through the worker's meta-object.
class SignalRecorder
{
public:
    explicit SignalRecorder(SM_A* worker)
    {
        // Direct: recorded in the worker thread, in emission order.
        m_log.watch(worker, Qt::DirectConnection);
        QObject::connect(
            worker, &SM_A::sig_DeviceError, &m_context,
            [this](const QString& message) {
                m_log.add(QStringLiteral("DeviceError"));
                QMutexLocker locker(&m_mutex);
                m_errors << message;
            },
            Qt::DirectConnection);
    }

    QStringList names() const { return m_log.names(); }
    QStringList errors() const
    {
        QMutexLocker locker(&m_mutex);
        return m_errors;
    }
    int count(const QString& name) const { return names().count(name); }
    // The names from the n-th (0-based) occurrence of `name` on.
    QStringList from(const QString& name, int n = 0) const
    {
        const QStringList all = names();
        int at = -1;
        for (int i = 0; i <= n; ++i) {
            at = all.indexOf(name, at + 1);
            if (at < 0)
                return {};
        }
        return all.mid(at);
    }

private:
    SignalLog m_log;
    QObject m_context;
    mutable QMutex m_mutex;
    QStringList m_errors;
};

// Reports of the worker that carry a value, as "name=value", in emission order.
class ValueRecorder
{
public:
    explicit ValueRecorder(SM_A* worker)
    {
        QObject::connect(
            worker, &SM_A::sig_ListingStatus, &m_context,
            [this](WorkerStatus::ListingStatus status) { append("Listing=" + key(status)); },
            Qt::DirectConnection);
        QObject::connect(
            worker, &SM_A::sig_FwDownloadResult, &m_context,
            [this](WorkerStatus::DownloadOutcome outcome) { append("DownloadResult=" + key(outcome)); },
            Qt::DirectConnection);
        QObject::connect(
            worker, &SM_A::sig_CheckResult, &m_context,
            [this](WorkerStatus::CheckOutcome outcome) { append("Check=" + key(outcome)); },
            Qt::DirectConnection);
        QObject::connect(
            worker, &SM_A::sig_FwDownloaded, &m_context, [this] { append(QStringLiteral("FwDownloaded")); },
            Qt::DirectConnection);
    }
    QStringList values() const
    {
        QMutexLocker locker(&m_mutex);
        return m_values;
    }

private:
    template<typename Enum>
    static QString key(Enum value)
    {
        return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
    }
    void append(const QString& value)
    {
        QMutexLocker locker(&m_mutex);
        m_values << value;
    }

    QObject m_context;
    mutable QMutex m_mutex;
    QStringList m_values;
};

const QString serialA = QStringLiteral("3276376C3432");
const QString serialB = QStringLiteral("206B37A15843");

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    // The program makes it at start; identification uploads land in it.
    void initTestCase() { QVERIFY(workingDir.create()); }
    void init();
    void cleanup();

    // Must stay first: the skipped first pause is a once-per-process affair.
    void firstListingWithoutPause();
    void idleCyclesUntilStopped();
    void deviceIdentifiedOnce();
    void replacedDeviceIdentifiedAfresh();
    void twoDevicesCountAsNone();
    void identificationFailure();
    void stopEndsThread_data();
    void stopEndsThread();
    void downloadThenReidentification();
    void verifyWithoutReidentification_data();
    void verifyWithoutReidentification();
    void commandForLostDeviceNotCarriedOut_data();
    void commandForLostDeviceNotCarriedOut();
    void debugLoggerKeepsPollingQuiet();
    void listingReportedOnChange();
    void bootloaderOfAnotherKindReportedOnce_data();
    void bootloaderOfAnotherKindReportedOnce();
    void downloadResultReported_data();
    void downloadResultReported();
    void downloadOnlyToTheJudgedBoardAlone_data();
    void downloadOnlyToTheJudgedBoardAlone();
    void fullDiskIsNoFaultOfTheBoard_data();
    void fullDiskIsNoFaultOfTheBoard();

private:
    SM_A* makeWorker(unsigned idleMs = 20, unsigned connectedMs = 20);
    // Waits until the worker has run `extra` more listings than now.
    bool waitForListings(int extra);
    void stopWorker();

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<SelectedFakeDfuUtil> m_tool;
    std::unique_ptr<SM_A> m_worker;
    std::unique_ptr<SignalRecorder> m_signals;
    QByteArray m_image;
};

void TestWorker::init()
{
    m_log = std::make_unique<LogCapture>();
    m_tool = std::make_unique<SelectedFakeDfuUtil>();
    QVERIFY(m_tool->isValid());
    m_image = firmwareImage(36, "2.1.0");
    QVERIFY(m_tool->write(QStringLiteral("firmware.bin"), m_image));
    QVERIFY(m_tool->setDevice(serialA, otpBlock(36), firmwareImage(36, "1.0.0")));
    QVERIFY(m_tool->setDevice(serialB, otpBlock(36), firmwareImage(36, "1.0.0")));
}

void TestWorker::cleanup()
{
    stopWorker();
    m_signals.reset();
    m_worker.reset();
    m_tool.reset();
    m_log.reset();
}

SM_A* TestWorker::makeWorker(unsigned idleMs, unsigned connectedMs)
{
    // The worker's image stands in for the embedded one.
    m_worker = std::make_unique<SM_A>(m_tool->runner(), m_tool->path(QStringLiteral("firmware.bin")),
        QCryptographicHash::hash(m_image, QCryptographicHash::Sha256),
        m_tool->path(QStringLiteral("uploaded_FW.bin")));
    m_worker->idleSleepMs = idleMs;
    m_worker->connectedSleepMs = connectedMs;
    m_signals = std::make_unique<SignalRecorder>(m_worker.get());
    return m_worker.get();
}

bool TestWorker::waitForListings(int extra)
{
    const int target = m_tool->count("list") + extra;
    return QTest::qWaitFor([&] { return m_tool->count("list") >= target; }, 10000);
}

void TestWorker::stopWorker()
{
    if (!m_worker)
        return;
    m_worker->requestStop();
    QVERIFY2(m_worker->wait(10000), "worker thread did not end after the stop request");
}

void TestWorker::firstListingWithoutPause()
{
    // An idle pause that the test would never survive: only the first listing can come before it.
    SM_A* worker = makeWorker(600000);
    worker->start();
    QTRY_COMPARE(m_signals->count("NoDevConn"), 2);
    stopWorker();
    QCOMPARE(m_signals->names(),
        (QStringList { "W0", "W1", "NoDevConn", "W2", "scanning", "W0", "W1", "NoDevConn" }));
    QCOMPARE(m_tool->count("list"), 1);
}

void TestWorker::idleCyclesUntilStopped()
{
    makeWorker()->start();
    QTRY_VERIFY(m_signals->count("NoDevConn") >= 4);
    stopWorker();

    const QStringList cycle = { "W0", "W1", "NoDevConn", "W2", "scanning" };
    const QStringList names = m_signals->names();
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(names.at(i), cycle.at(i % cycle.size()));
    // Every announced listing ran, and none after the stop.
    QCOMPARE(m_tool->count("list"), m_signals->count("scanning"));
}

void TestWorker::deviceIdentifiedOnce()
{
    m_tool->attach({ serialA });
    SM_A* worker = makeWorker();
    worker->start();
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    QVERIFY(waitForListings(3));
    stopWorker();

    QCOMPARE(m_signals->from("W2").mid(0, 10),
        (QStringList {
            "W2", "scanning", "readingInfo", "NoDevConn", "DevConn", "W4", "W2", "scanning", "W4", "W2" }));
    QCOMPARE(m_signals->count("readingInfo"), 1);
    QCOMPARE(m_signals->count("W0"), 1);
    QCOMPARE(m_tool->count("otp"), 1);

    const DeviceInfo info = worker->deviceInfo();
    QVERIFY(info.valid);
    QCOMPARE(int(info.device_type), 36);
    QCOMPARE(info.FW_revision, QStringLiteral("1.0.0"));
}

void TestWorker::replacedDeviceIdentifiedAfresh()
{
    m_tool->attach({ serialA });
    makeWorker()->start();
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    QCOMPARE(m_worker->deviceInfo().FW_revision, QStringLiteral("1.0.0"));

    // The new device's firmware belongs to another product, so its identification leaves the
    // revision alone: whatever is left of the previous device would show here.
    QVERIFY(m_tool->setFlash(serialB, firmwareImage(43, "9.9.9")));
    m_tool->attach({ serialB });
    QTRY_COMPARE(m_signals->count("DevConn"), 2);
    stopWorker();

    const QStringList afterFirst = m_signals->from("DevConn");
    const QStringList between = afterFirst.mid(0, afterFirst.lastIndexOf("DevConn") + 1);
    QVERIFY2(!between.contains("W0"), qPrintable(between.join(' ')));
    QCOMPARE(between.mid(between.size() - 5),
        (QStringList { "W2", "scanning", "readingInfo", "NoDevConn", "DevConn" }));

    const DeviceInfo info = m_worker->deviceInfo();
    QVERIFY(info.valid);
    QCOMPARE(int(info.device_type), 36);
    QVERIFY2(info.FW_revision.isEmpty(), qPrintable(info.FW_revision));
}

void TestWorker::twoDevicesCountAsNone()
{
    m_tool->attach({ serialA });
    makeWorker()->start();
    QTRY_COMPARE(m_signals->count("DevConn"), 1);

    m_tool->attach({ serialA, serialB });
    QTRY_VERIFY(m_signals->count("W0") >= 2);
    QVERIFY(waitForListings(3));
    QCOMPARE(m_signals->count("readingInfo"), 1);
    QVERIFY(!m_worker->deviceInfo().valid);

    // The remaining device is identified afresh, although it is the one seen before.
    m_tool->attach({ serialA });
    QTRY_COMPARE(m_signals->count("DevConn"), 2);
    QCOMPARE(m_signals->count("readingInfo"), 2);
    QCOMPARE(m_tool->count("otp"), 2);
    QVERIFY(m_worker->deviceInfo().valid);
}

void TestWorker::identificationFailure()
{
    m_tool->setFault("otp", "noopen");
    m_tool->attach({ serialA });
    makeWorker()->start();
    QTRY_COMPARE(m_signals->count("DeviceError"), 1);
    QVERIFY(waitForListings(3));

    QCOMPARE(m_signals->from("readingInfo").mid(0, 5),
        (QStringList { "readingInfo", "NoDevConn", "DeviceError", "W7", "scanning" }));
    // What the tool printed on its standard output; its message went to standard error.
    QCOMPARE(m_signals->errors(),
        QStringList { QString::fromUtf8(FakeDfuUtil::banner() + "Opening DFU capable USB device...\n") });
    QCOMPARE(m_signals->count("readingInfo"), 1);
    QCOMPARE(m_signals->count("DevConn"), 0);
    QCOMPARE(m_tool->count("otp"), 1);
    QVERIFY(!m_worker->deviceInfo().valid);

    // Removed: the worker starts over; plugged in again (now healthy): identified again.
    m_tool->attach({});
    QTRY_VERIFY(m_signals->count("W0") >= 2);
    m_tool->clearFault("otp");
    m_tool->attach({ serialA });
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    QCOMPARE(m_signals->count("readingInfo"), 2);
    QCOMPARE(m_tool->count("otp"), 2);
}

void TestWorker::stopEndsThread_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("faulty");
    QTest::addColumn<QString>("reached");
    QTest::addColumn<QStringList>("lastSignal");

    QTest::newRow("idle") << false << false << "W1" << QStringList { "W1", "NoDevConn" };
    QTest::newRow("device connected") << true << false << "W4" << QStringList { "W4" };
    // Waiting for the device to go away emits nothing after its "scanning".
    QTest::newRow("faulty device connected") << true << true << "W7" << QStringList { "scanning" };
}

void TestWorker::stopEndsThread()
{
    QFETCH(bool, attached);
    QFETCH(bool, faulty);
    QFETCH(QString, reached);
    QFETCH(QStringList, lastSignal);

    if (attached)
        m_tool->attach({ serialA });
    if (faulty)
        m_tool->setFault("otp", "noopen");
    makeWorker()->start();
    QTRY_VERIFY(m_signals->count(reached) >= 1);
    QVERIFY(waitForListings(2));

    m_worker->requestStop();
    QVERIFY(m_worker->wait(10000));
    QVERIFY2(lastSignal.contains(m_signals->names().constLast()), qPrintable(m_signals->names().constLast()));
}

void TestWorker::downloadThenReidentification()
{
    m_tool->attach({ serialA });
    makeWorker()->start();
    QTRY_COMPARE(m_signals->count("DevConn"), 1);

    m_worker->setCommand(Download);
    QTRY_COMPARE(m_signals->count("DevConn"), 2);
    stopWorker();

    QCOMPARE(m_signals->from("W5").mid(0, 12),
        (QStringList { "W5", "FwDownloading", "FwDownloaded", "W0", "W1", "NoDevConn", "W2", "scanning",
            "readingInfo", "NoDevConn", "DevConn", "W4" }));
    QCOMPARE(m_signals->names().at(m_signals->names().indexOf("W5") - 1), QStringLiteral("W4"));
    QCOMPARE(m_tool->count("download"), 1);
    QCOMPARE(m_tool->flash(serialA), m_image);
    QCOMPARE(m_worker->pendingCommand(), int(NoCommand));
    QCOMPARE(m_worker->deviceInfo().FW_revision, QStringLiteral("2.1.0"));
}

void TestWorker::verifyWithoutReidentification_data()
{
    QTest::addColumn<QByteArray>("flash");
    QTest::addColumn<bool>("uploadFails");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("check"); // the outcome reported before the result
    QTest::addColumn<QString>("logLine");

    const QByteArray image = firmwareImage(36, "2.1.0");
    QByteArray oneByteOff = image;
    oneByteOff[image.size() - 1] = char(image.at(image.size() - 1) ^ 0x01);

    QTest::newRow("equal") << image << false << "FwUploadedMatches"
                           << "Matches"
                           << "Uploaded FW matches";
    QTest::newRow("one byte differs") << oneByteOff << false << "FwUploadedDiffers"
                                      << "Differs"
                                      << "Uploaded FW does not match";
    // Nothing was compared: the window must not say that the firmware differs, and the written board
    // stays unchecked until it is read back.
    QTest::newRow("upload fails") << image << true << "FwUploadedDiffers"
                                  << "CouldNotRun"
                                  << "Uploaded FW does not match";
}

void TestWorker::verifyWithoutReidentification()
{
    QFETCH(QByteArray, flash);
    QFETCH(bool, uploadFails);
    QFETCH(QString, result);
    QFETCH(QString, check);
    QFETCH(QString, logLine);

    QVERIFY(m_tool->setFlash(serialA, flash));
    m_tool->attach({ serialA });
    ValueRecorder reports(makeWorker());
    m_worker->start();
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    if (uploadFails)
        m_tool->setFault("readback", "exit 74");

    m_worker->setCommand(UploadAndVerify);
    QTRY_COMPARE(m_signals->count(result), 1);
    QVERIFY(waitForListings(2));
    stopWorker();

    QCOMPARE(m_signals->from("W6").mid(0, 6),
        (QStringList { "W6", "FwUploading", result, "W2", "scanning", "W4" }));
    QCOMPARE(m_signals->count("FwUploadedMatches") + m_signals->count("FwUploadedDiffers"), 1);
    QCOMPARE(m_signals->count("readingInfo"), 1);
    QCOMPARE(m_signals->count("W0"), 1);
    QCOMPARE(m_worker->pendingCommand(), int(NoCommand));
    QVERIFY(m_log->contains(logLine));
    QCOMPARE(reports.values().filter("Check="), QStringList { "Check=" + check });
}

void TestWorker::commandForLostDeviceNotCarriedOut_data()
{
    QTest::addColumn<QStringList>("whileHeld");
    QTest::addColumn<QStringList>("afterwards");
    QTest::addColumn<int>("command");

    QTest::newRow("download, device removed, then plugged in again")
        << QStringList() << QStringList { serialA } << int(Download);
    QTest::newRow("download, device replaced by another")
        << QStringList { serialB } << QStringList { serialB } << int(Download);
    QTest::newRow("verify, device removed, then plugged in again")
        << QStringList() << QStringList { serialA } << int(UploadAndVerify);
    QTest::newRow("verify, device replaced by another")
        << QStringList { serialB } << QStringList { serialB } << int(UploadAndVerify);
}

void TestWorker::commandForLostDeviceNotCarriedOut()
{
    QFETCH(QStringList, whileHeld);
    QFETCH(QStringList, afterwards);
    QFETCH(int, command);

    m_tool->attach({ serialA });
    ValueRecorder reports(makeWorker());
    m_worker->start();
    QTRY_COMPARE(m_signals->count("DevConn"), 1);

    // Catch the worker inside a listing, change the device and post a command meanwhile: the
    // listing that then ends no longer shows the device the command was meant for.
    m_tool->setFault("list", "hang");
    QTRY_VERIFY(m_tool->isHanging("list"));
    m_tool->attach(whileHeld);
    m_worker->setCommand(command);
    m_tool->clearFault("list");
    QTRY_VERIFY(m_signals->count("W0") >= 2 || m_signals->count("readingInfo") >= 2);
    QTRY_COMPARE(m_worker->pendingCommand(), int(NoCommand));

    m_tool->attach(afterwards);
    QTRY_COMPARE(m_signals->count("DevConn"), 2);
    QVERIFY(waitForListings(3));
    stopWorker();

    QCOMPARE(m_signals->count("W5"), 0);
    QCOMPARE(m_signals->count("W6"), 0);
    QCOMPARE(m_tool->count("download"), 0);
    QCOMPARE(m_worker->pendingCommand(), int(NoCommand));
    // The flow waits in its verify state for an outcome: a verification that cannot run any more
    // is reported as failed, before the device is reported gone.
    if (command == UploadAndVerify) {
        QCOMPARE(m_signals->count("FwUploadedDiffers"), 1);
        const QStringList after = m_signals->from("FwUploadedDiffers");
        QVERIFY(after.size() > 1);
        QCOMPARE(after.at(1), QStringLiteral("NoDevConn"));
    } else {
        QCOMPARE(m_signals->count("FwUploadedDiffers"), 0);
    }
    // Said as what it is, so that the window does not call the firmware different and the board is
    // checked when it comes back.
    const QStringList dropped = reports.values().filter("Dropped");
    QCOMPARE(
        dropped, QStringList { command == UploadAndVerify ? "Check=Dropped" : "DownloadResult=Dropped" });
}

void TestWorker::debugLoggerKeepsPollingQuiet()
{
    SM_A* worker = makeWorker();
    worker->addDebugConnections();
    worker->start();
    QTRY_VERIFY(m_signals->count("NoDevConn") >= 3);
    m_tool->attach({ serialA });
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    QVERIFY(waitForListings(3));
    stopWorker();

    QVERIFY(m_log->contains("SM_A: Adding connections to show debug output (state transitions)"));
    QCOMPARE(m_log->matching("\"SM_A: /sig_"),
        (QStringList { "\"SM_A: /sig_NoDevConn\"", "\"SM_A: /sig_readingInfo\"", "\"SM_A: /sig_NoDevConn\"",
            "\"SM_A: /sig_DevConn\"", "\"SM_A: /sig_scanning\"" }));
}

// The window learns from the listing what it cannot see otherwise; each change once, so that the
// polling stays quiet, and the details of a problem go to the log.
void TestWorker::listingReportedOnChange()
{
    SM_A* const worker = makeWorker();
    ValueRecorder reports(worker);
    worker->start();
    QVERIFY(waitForListings(3));
    QCOMPARE(reports.values(), QStringList { "Listing=NoBootloader" });

    m_tool->setFault(QStringLiteral("list"), QStringLiteral("noaccess"));
    m_tool->attach({ serialA });
    QTRY_COMPARE(reports.values().size(), 2);
    QVERIFY(waitForListings(3));
    const QString detail
        = QStringLiteral("Boot-loader found but not opened: dfu-util: Cannot open DFU device "
                         "0483:df11 found on devnum 5 (LIBUSB_ERROR_ACCESS)");
    QCOMPARE(m_log->lines().count(detail), 1);
    QCOMPARE(m_tool->count("otp"), 0);

    m_tool->clearFault(QStringLiteral("list"));
    m_tool->attach({ serialA, serialB });
    QTRY_COMPARE(reports.values().size(), 3);
    QVERIFY(waitForListings(3));
    QCOMPARE(m_log->matching(QStringLiteral("Several boot-loaders attached:")).size(), 1);

    m_tool->attach({ serialA });
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    m_tool->attach({});
    QTRY_COMPARE(reports.values().size(), 5);
    QVERIFY(waitForListings(2));
    QCOMPARE(reports.values(),
        (QStringList { "Listing=NoBootloader", "Listing=BootloaderNotOpened", "Listing=SeveralBootloaders",
            "Listing=OneBootloader", "Listing=NoBootloader" }));
    stopWorker();

    // A worker started again after a stop tells afresh.
    m_worker->clearStopRequest();
    m_worker->start();
    QTRY_COMPARE(reports.values().size(), 6);
    QCOMPARE(reports.values().last(), QStringLiteral("Listing=NoBootloader"));
}

void TestWorker::bootloaderOfAnotherKindReportedOnce_data()
{
    QTest::addColumn<int>("alternates");
    QTest::newRow("three alternate settings") << 3;
    QTest::newRow("five alternate settings") << 5;
}

// A boot-loader that lists other than four alternate settings is not read, but the window hears of it
// and the log says once what was seen; the same board listed rightly is identified.
void TestWorker::bootloaderOfAnotherKindReportedOnce()
{
    QFETCH(int, alternates);
    SM_A* const worker = makeWorker();
    ValueRecorder reports(worker);
    m_tool->setFault(QStringLiteral("list"), QStringLiteral("alternates %1").arg(alternates));
    m_tool->attach({ serialA });
    worker->start();
    QVERIFY(waitForListings(4));
    QCOMPARE(reports.values(), QStringList { "Listing=UnexpectedBootloader" });
    const QString detail
        = QStringLiteral("Boot-loader %1 is not of the expected kind: it shows %2 alternate settings, not 4")
              .arg(serialA)
              .arg(alternates);
    QCOMPARE(m_log->lines().count(detail), 1);
    QCOMPARE(m_signals->count("readingInfo"), 0);
    QCOMPARE(m_tool->count("otp"), 0);

    m_tool->clearFault(QStringLiteral("list"));
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    QCOMPARE(reports.values(), (QStringList { "Listing=UnexpectedBootloader", "Listing=OneBootloader" }));
}

void TestWorker::downloadResultReported_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("installed") << false << "Succeeded";
    QTest::newRow("tool reports an error") << true << "ToolFailed";
}

// The exit code of the download reaches the window before the worker looks for the device again.
void TestWorker::downloadResultReported()
{
    QFETCH(bool, fails);
    QFETCH(QString, outcome);

    if (fails)
        m_tool->setFault(QStringLiteral("download"), QStringLiteral("exit 74"));
    m_tool->attach({ serialA });
    SM_A* const worker = makeWorker();
    ValueRecorder reports(worker);
    worker->start();
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    worker->setCommand(Download);
    QTRY_VERIFY(reports.values().contains("FwDownloaded"));
    stopWorker();

    const QStringList values = reports.values();
    const int result = values.indexOf("DownloadResult=" + outcome);
    QVERIFY2(result >= 0, qPrintable(values.join(' ')));
    QCOMPARE(values.value(result + 1), QStringLiteral("FwDownloaded"));
    QCOMPARE(values.filter(QStringLiteral("DownloadResult=")).size(), 1);
}

void TestWorker::downloadOnlyToTheJudgedBoardAlone_data()
{
    QTest::addColumn<QStringList>("atDownload"); // the boards attached as the download is taken up
    // A command pinned to the serial could reach either of the two.
    QTest::newRow("a second board with the same serial") << QStringList { serialA, serialA };
    QTest::newRow("a second board beside it") << QStringList { serialA, serialB };
    QTest::newRow("the board gone") << QStringList();
}

// The boards change after the last listing showed the judged board alone, as the worker takes up the
// download: the listing it makes first sees them, and nothing is written.
void TestWorker::downloadOnlyToTheJudgedBoardAlone()
{
    QFETCH(QStringList, atDownload);

    m_tool->attach({ serialA });
    SM_A* const worker = makeWorker();
    ValueRecorder reports(worker);
    QObject context;
    // Direct: in the worker thread, before the download's own steps.
    connect(
        worker, &SM_A::sig_W5_entered, &context, [this, atDownload] { m_tool->attach(atDownload); },
        Qt::DirectConnection);
    worker->start();
    QTRY_COMPARE(m_signals->count("DevConn"), 1);
    worker->setCommand(Download);
    QTRY_VERIFY(!reports.values().filter("DownloadResult=").isEmpty());
    stopWorker();

    QCOMPARE(reports.values().filter("DownloadResult="), QStringList { "DownloadResult=Dropped" });
    QVERIFY(m_log->contains("Command 1 dropped: the device is no longer listed alone"));
    QCOMPARE(m_tool->calls("list").value(m_tool->count("list") - 1), atDownload);
    QCOMPARE(m_tool->count("download"), 0);
    QCOMPARE(m_tool->flash(serialA), firmwareImage(36, "1.0.0"));
    QCOMPARE(m_tool->flash(serialB), firmwareImage(36, "1.0.0"));
}

void TestWorker::fullDiskIsNoFaultOfTheBoard_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("signalsAfter"); // from the failing upload's first signal on
    QTest::addColumn<QString>("check");
    QTest::newRow("OTP block of the identification")
        << "otp" << QStringList { "readingInfo", "NoDevConn", "DiskFull", "DeviceError", "W7" } << QString();
    QTest::newRow("information block of the identification")
        << "info" << QStringList { "readingInfo", "NoDevConn", "DiskFull", "DeviceError", "W7" } << QString();
    QTest::newRow("read-back") << "readback" << QStringList { "FwUploading", "DiskFull", "FwUploadedDiffers" }
                               << "Check=NoRoom";
}

// The tool could not store what it read (its own words for a full disk): the worker says that the
// computer is at fault, and a read-back is no failed check of the board.
void TestWorker::fullDiskIsNoFaultOfTheBoard()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, signalsAfter);
    QFETCH(QString, check);

    QVERIFY(m_tool->setFlash(serialA, m_image));
    m_tool->attach({ serialA });
    if (operation != "readback")
        m_tool->setFault(operation, "nospace");
    SM_A* const worker = makeWorker();
    ValueRecorder reports(worker);
    worker->start();
    if (operation == "readback") {
        QTRY_COMPARE(m_signals->count("DevConn"), 1);
        m_tool->setFault(operation, "nospace");
        worker->setCommand(UploadAndVerify);
    }
    QTRY_COMPARE(m_signals->count("DiskFull"), 1);
    QVERIFY(waitForListings(2));
    stopWorker();

    QCOMPARE(m_signals->from(signalsAfter.first()).mid(0, signalsAfter.size()), signalsAfter);
    QCOMPARE(reports.values().filter("Check="), check.isEmpty() ? QStringList() : QStringList { check });
    QCOMPARE(m_tool->count(operation), 1);
}

QTEST_MAIN(TestWorker)
#include "tst_sm_a.moc"
