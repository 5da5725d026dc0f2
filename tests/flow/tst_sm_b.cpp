// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade flow driven by a worker object that never runs: the test emits its signals and sets
// the device record that the guards read.
#include "DeviceBlocks.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "SignalLog.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "records/OtpInfo.h"
#include "worker/SM_A.h"

#include <QState>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <thread>
#include <unistd.h>

// Checks the upgrade flow one event at a time, without a device, a tool or a running worker
// thread. A test stores a device record in the worker, emits the worker's signal or clicks, lets
// the event loop turn, and then compares the active state, the flow's own signals, the command
// left pending in the worker and the lines the guards print. The record has to be stored before
// the signal, because the guards read it while the flow handles the event. Time comes from a clock
// moved by hand, so deadlines of many seconds pass at once and at exact values.
Q_DECLARE_METATYPE(DeviceInfo)

namespace {

// The runner of a worker that is never started, made before the worker (a base before SM_A).
struct IdleRunner
{
    ToolRunner idleRunner;
};

// A worker that is never started; the test sets the record that `deviceInfo` hands out.
class EmitterWorker : private IdleRunner, public SM_A
{
public:
    // Bases are built in the order they are declared, so idleRunner exists when SM_A receives it
    // and is destroyed after SM_A. The empty paths and hash do no harm as the thread is not
    // started.
    EmitterWorker()
        : SM_A(idleRunner, QString(), QByteArray(), QString())
    {
    }
    using SM_A::forgetDevice;
    using SM_A::storeDeviceInfo;
};

// Collects what reaches the process's standard output (file descriptor 1) meanwhile.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        m_file.open();
        // Text printed earlier may still be in the stream's buffer. It is flushed to the old
        // output first, or it would turn up in the capture.
        std::fflush(stdout);
        // The duplicate keeps the real output open while descriptor 1 points to the file; finish()
        // needs it to switch back.
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { finish(); }

    // Read before this process flushes anything itself: what is still in the stream's buffer (as
    // when the output is a pipe) does not count.
    QStringList finish()
    {
        // A second handle reads the file from its start, leaving alone the write position that
        // m_file and descriptor 1 share.
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        // The destructor calls finish() again after an explicit call; m_saved is -1 by then, so
        // the output is restored once.
        if (m_saved >= 0) {
            // Flushed while descriptor 1 is still the file, so that leftovers do not spill into
            // the real output.
            std::fflush(stdout);
            dup2(m_saved, STDOUT_FILENO);
            close(m_saved);
            m_saved = -1;
        }
        return lines;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

// Fills in only what most tests need. The serial keeps its default, and the deadline test sets it
// on a copy.
DeviceInfo device(bool valid, bool blank, quint8 type, const QString& revision)
{
    DeviceInfo info;
    info.valid = valid;
    info.OTP.blank = blank;
    info.device_type = type;
    info.FW_revision = revision;
    return info;
}

// Has to stand above the records: objects at namespace scope in one file are initialised from top
// to bottom, and two of the records below copy it.
const QString desiredRevision = QStringLiteral("R2.1");
const DeviceInfo otherRevision = device(true, false, 36, QStringLiteral("R1.9"));
const DeviceInfo desiredDevice = device(true, false, 36, desiredRevision);
// It has the desired revision, so the product type alone must send it to B8.
const DeviceInfo otherProduct = device(true, false, 43, desiredRevision);
const DeviceInfo blankOtp = device(true, true, 0, QString());

// The product guard prints this line when it is asked about a board of type 36, so the number of
// copies a row expects is the number of times it was asked.
const QString traceDesired = QStringLiteral("device_has_valid_type(36): valid 1, device_type: 36");

// The short label is what the tests write; the full text is the state's object name, by which
// state() finds it. A state renamed in the flow must be renamed here too.
const QMap<QString, QString> stateNames = {
    { "B1", "B1: No (DFU-SE) dev. conn." },
    { "B2", "B2: Conn. to (DFU-SE) dev. with diff. FW rev." },
    { "B3", "B3: Upgrading FW" },
    { "B4", "B4: Uploading and verifying FW" },
    { "B6", "B6: FW in dev. matches" },
    { "B7", "B7: FW in dev. differs" },
    { "B8", "B8: Invalid (DFU-SE) dev. conn." },
    { "B9", "B9: Conn. to (DFU-SE) dev. with Empty OTP." },
};

} // namespace

class TestFlow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startEntersB1();
    void judgementOfIdentifiedDevice_data();
    void judgementOfIdentifiedDevice();
    void anotherFlowLeavesTheFirmwareJudgedAgainst();
    void transitions_data();
    void transitions();
    void debugLines();
    void downloadForAReplacedDeviceIsDropped();
    void workerNewsWhileTheGuiThreadIsBusy_data();
    void workerNewsWhileTheGuiThreadIsBusy();
    void writtenBoardsReturnHasItsDeadlines_data();
    void writtenBoardsReturnHasItsDeadlines();

private:
    QState* state(const QString& label) const;
    QString currentState() const;
    void start();
    void deviceConnected(const DeviceInfo& info);
    void trigger(const QString& name);
    // Emits the worker's signal of that name, in the calling thread; false for another name.
    bool emitWorkerNews(const QString& name);
    void driveTo(const QString& label);

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<EmitterWorker> m_worker;
    std::unique_ptr<SM_B> m_flow;
    std::unique_ptr<SignalLog> m_signalLog;
};

void TestFlow::init()
{
    // Made first, so that it also catches what the worker and the flow log while they are built.
    m_log = std::make_unique<LogCapture>();
    m_clock = std::make_unique<ManualClock>();
    m_worker = std::make_unique<EmitterWorker>();
    m_flow = std::make_unique<SM_B>(m_worker.get(), 36, desiredRevision, nullptr, m_clock.get());

    // The flow's own signals, found through its meta-object; the worker's news that it relays under the
    // worker's names are not its own.
    m_signalLog = std::make_unique<SignalLog>();
    m_signalLog->watch(m_flow.get(), Qt::AutoConnection, argumentlessSignalNames(SM_A::staticMetaObject));
    // This signal belongs to QStateMachine and is added by hand, so that startEntersB1() can check
    // its place among the flow's own signals.
    connect(
        m_flow.get(), &QStateMachine::started, this, [this] { m_signalLog->add(QStringLiteral("started")); });
}

void TestFlow::cleanup()
{
    // The flow was given plain pointers to the worker and the clock, so it goes before both of
    // them.
    m_flow.reset();
    m_worker.reset();
    m_clock.reset();
    m_log.reset();
}

QState* TestFlow::state(const QString& label) const
{
    return m_flow->findChild<QState*>(stateNames.value(label));
}

// Gives the label of the active state, an empty string when none is active, and a list such as
// "B2,B4" if several were. A comparison with one label therefore also proves that no other listed
// state is active.
QString TestFlow::currentState() const
{
    QStringList active;
    for (auto it = stateNames.cbegin(); it != stateNames.cend(); ++it) {
        QState* const s = state(it.key());
        if (s && m_flow->configuration().contains(s))
            active << it.key();
    }
    return active.join(',');
}

// QStateMachine starts from the event loop, so the call returns before B1 is entered; the wait
// makes sure a test's next step finds the machine running.
void TestFlow::start()
{
    m_flow->start();
    QTRY_VERIFY(m_flow->isRunning());
}

void TestFlow::deviceConnected(const DeviceInfo& info)
{
    // The order matters: DevConn only says that a device is there, and the guards take its type
    // and revision from this record.
    m_worker->storeDeviceInfo(info);
    trigger(QStringLiteral("DevConn"));
}

// Reports an unknown name by its return value and leaves the failure to trigger(), because a test
// also calls it from a second thread.
bool TestFlow::emitWorkerNews(const QString& name)
{
    if (name == "DevConn")
        emit m_worker->sig_DevConn();
    else if (name == "NoDevConn")
        emit m_worker->sig_NoDevConn();
    else if (name == "Matches")
        emit m_worker->sig_FwUploadedMatches();
    else if (name == "Differs")
        emit m_worker->sig_FwUploadedDiffers();
    else
        return false;
    return true;
}

void TestFlow::trigger(const QString& name)
{
    // The two clicks go to the flow's own slots; the other names are signals of the worker. The
    // last branch both emits and tests the name.
    if (name == "do_download")
        m_flow->do_download();
    else if (name == "do_check")
        m_flow->do_check();
    else if (name == "CheckCouldNotRun")
        emit m_worker->sig_CheckResult(WorkerStatus::CheckOutcome::CouldNotRun);
    else if (name == "CheckDiffers")
        emit m_worker->sig_CheckResult(WorkerStatus::CheckOutcome::Differs);
    else if (!emitWorkerNews(name))
        QFAIL(qPrintable("unknown trigger " + name));
    // The state machine takes its transitions from the event loop. Without this turn the caller
    // would still see the old state.
    QCoreApplication::processEvents();
}

// Brings a fresh flow to a state by the way a board would take. B6 and B7 are reached through B4
// with a read-back result, B3 through B2 with a click. Nothing more than the start is needed for
// B1.
void TestFlow::driveTo(const QString& label)
{
    // The guards print while the device is judged; that output is not part of what the callers
    // check.
    const StdoutCapture quiet;
    start();
    if (label == "B2" || label == "B3")
        deviceConnected(otherRevision);
    else if (label == "B4" || label == "B6" || label == "B7")
        deviceConnected(desiredDevice);
    else if (label == "B8")
        deviceConnected(otherProduct);
    else if (label == "B9")
        deviceConnected(blankOtp);
    // The second step, for states that a connection alone does not reach.
    if (label == "B3")
        trigger(QStringLiteral("do_download"));
    else if (label == "B6")
        trigger(QStringLiteral("Matches"));
    else if (label == "B7")
        trigger(QStringLiteral("Differs"));
    QCOMPARE(currentState(), label);
}

void TestFlow::startEntersB1()
{
    start();
    QCOMPARE(currentState(), QStringLiteral("B1"));
    // Before "started", which is what starts the worker.
    QCOMPARE(m_signalLog->names(), (QStringList { "UpgradeImpossible", "started" }));
    QVERIFY(!m_flow->connectedDevice().valid);
    // Entering B1 must not leave the worker anything to do.
    QCOMPARE(m_worker->pendingCommand(), int(NoCommand));
}

// A flow made later for other firmware does not change what this one judges a board against.
void TestFlow::anotherFlowLeavesTheFirmwareJudgedAgainst()
{
    // Shares the worker but is not started. If the two flows shared what they judge against, the
    // board of type 36 would now be measured against type 43 and end in B8.
    const SM_B other(m_worker.get(), 43, QStringLiteral("R9.9"));
    const StdoutCapture quiet;
    start();
    deviceConnected(desiredDevice);
    QCOMPARE(currentState(), QStringLiteral("B4"));
}

// Each row gives a record, the state it must lead to from B1, the flow's signals in order, the
// guard's printed lines and the command posted. The lines fix how often the product guard is
// asked, so reordering the transitions out of B1 can fail a row although the target state is
// right.
void TestFlow::judgementOfIdentifiedDevice_data()
{
    QTest::addColumn<DeviceInfo>("info");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QStringList>("trace");
    QTest::addColumn<int>("command");

    const QStringList upgradePossible = { "DeviceConnected", "UpgradePossible", "DifferingRevision" };
    const QStringList verifying = { "DeviceConnected", "UploadingVerifying" };
    const QStringList emptyOtp = { "DeviceConnected", "UpgradeImpossible", "DifferingRevision" };

    QTest::newRow("desired product, other revision")
        << otherRevision << "B2" << upgradePossible << QStringList { traceDesired, traceDesired }
        << int(NoCommand);
    QTest::newRow("desired product, revision unknown")
        << device(true, false, 36, QString()) << "B2" << upgradePossible
        << QStringList { traceDesired, traceDesired } << int(NoCommand);
    // The comparison of revisions is exact: "r2.1" is not "R2.1", so the board is offered the
    // upgrade.
    QTest::newRow("revision differs in letter case only")
        << device(true, false, 36, QStringLiteral("r2.1")) << "B2" << upgradePossible
        << QStringList { traceDesired, traceDesired } << int(NoCommand);
    // A board that already has the desired revision is not written. It goes straight to the
    // read-back, with UploadAndVerify as the command.
    QTest::newRow("desired product, desired revision")
        << desiredDevice << "B4" << verifying << QStringList { traceDesired, traceDesired, traceDesired }
        << int(UploadAndVerify);
    QTest::newRow("other product") << otherProduct << "B8"
                                   << QStringList { "DeviceConnected", "InvalidProduct" }
                                   << QStringList { "device_has_valid_type(36): valid 1, device_type: 43" }
                                   << int(NoCommand);
    // The identity record of a product type the table does not know, as the parser makes it.
    DeviceInfo unknownProduct = device(true, false, 0, desiredRevision);
    // The parsed block replaces the whole OTP record, so the device type has to be taken from it
    // again. For 0x77 the parser gives 254, the number in the expected trace line.
    unknownProduct.OTP = parseOtpInfo(otpBlock(0x77));
    unknownProduct.device_type = unknownProduct.OTP.product.type;
    QTest::newRow("product the table does not know")
        << unknownProduct << "B8" << QStringList { "DeviceConnected", "InvalidProduct" }
        << QStringList { "device_has_valid_type(36): valid 1, device_type: 254" } << int(NoCommand);
    // No trace line is expected: a blank OTP is settled before the product guard is asked. The
    // next two rows show that neither a product type nor a matching revision changes that.
    QTest::newRow("blank OTP") << blankOtp << "B9" << emptyOtp << QStringList() << int(NoCommand);
    QTest::newRow("blank OTP wins over another product")
        << device(true, true, 43, QString()) << "B9" << emptyOtp << QStringList() << int(NoCommand);
    QTest::newRow("blank OTP wins over the desired revision")
        << device(true, true, 36, desiredRevision) << "B9" << emptyOtp << QStringList() << int(NoCommand);
    const QString traceInvalid = QStringLiteral("device_has_valid_type(36): valid 0, device_type: 0");
    // An invalid record leaves the flow in B1 without a signal, although DevConn was emitted.
    QTest::newRow("OTP not uploaded") << DeviceInfo() << "B1" << QStringList()
                                      << QStringList { traceInvalid, traceInvalid } << int(NoCommand);
}

void TestFlow::judgementOfIdentifiedDevice()
{
    QFETCH(DeviceInfo, info);
    QFETCH(QString, target);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, trace);
    QFETCH(int, command);

    start();
    // Drops the signals of the start itself, so that the lists hold only what the connection
    // caused.
    m_signalLog->clear();
    m_log->clear();
    StdoutCapture capture;
    deviceConnected(info);
    // Ended before the first comparison, because Qt Test writes its failure messages to standard
    // output as well.
    const QStringList printed = capture.finish();

    QCOMPARE(currentState(), target);
    QCOMPARE(m_signalLog->names(), emitted);
    QCOMPARE(printed, trace);
    QCOMPARE(m_worker->pendingCommand(), command);

    const QStringList connectedLines = m_log->matching("Device connected with:");
    // The device is logged and kept when B1 is left, so a record that was refused must leave
    // neither a log line nor a valid connected device.
    if (target == "B1") {
        QVERIFY(connectedLines.isEmpty());
        QVERIFY(!m_flow->connectedDevice().valid);
    } else {
        QCOMPARE(connectedLines, QStringList { "Device connected with:\n" + info.toString() });
        QCOMPARE(m_flow->connectedDevice().valid, info.valid);
        QCOMPARE(m_flow->connectedDevice().device_type, info.device_type);
        QCOMPARE(m_flow->connectedDevice().FW_revision, info.FW_revision);
    }
}

// Each row names a start state, one or more triggers separated by commas, the end state, the
// signals and the pending command. Rows whose start and end are the same show that an event is
// ignored, or, for a click, that its signal is emitted without effect.
void TestFlow::transitions_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<int>("command");

    const QStringList none;
    const QStringList noDevice = { "UpgradeImpossible" };
    const QStringList doDownload = { "DoDownload" };

    QTest::newRow("B2 install") << "B2"
                                << "do_download"
                                << "B3" << doDownload << int(Download);
    QTest::newRow("B7 install") << "B7"
                                << "do_download"
                                << "B3" << doDownload << int(Download);
    // A board with an empty OTP is not told that an upgrade is possible, yet a click in B9 does
    // start the download.
    QTest::newRow("B9 install") << "B9"
                                << "do_download"
                                << "B3" << doDownload << int(Download);
    // A check that could not be done is done again on the same board: a read-back, never a download.
    QTest::newRow("B7 check again after a check not done")
        << "B7"
        << "CheckCouldNotRun,do_check"
        << "B4" << QStringList { "DoCheck", "UploadingVerifying" } << int(UploadAndVerify);
    // The last check result decides whether do_check leaves B7. After Differs the image was read
    // and found different, so another read-back is not started; after CouldNotRun it is.
    QTest::newRow("B7 check again after a difference ignored")
        << "B7"
        << "CheckDiffers,do_check"
        << "B7" << QStringList { "DoCheck" } << int(NoCommand);
    // These states ignore do_check even after a check that could not run, the one case in which B7
    // accepts it.
    for (const char* from : { "B2", "B6", "B9" })
        QTest::addRow("%s check ignored", from)
            << from << "CheckCouldNotRun,do_check" << from << QStringList { "DoCheck" } << int(NoCommand);
    QTest::newRow("B4 matches") << "B4"
                                << "Matches"
                                << "B6" << QStringList { "FwMatches" } << int(NoCommand);
    QTest::newRow("B4 differs") << "B4"
                                << "Differs"
                                << "B7" << QStringList { "UpgradePossible", "FwDiffers" } << int(NoCommand);
    // B4 is left out because it does not react to NoDevConn, as a row below shows.
    for (const char* from : { "B2", "B3", "B6", "B7", "B8", "B9" })
        QTest::addRow("%s unplugged", from) << from << "NoDevConn"
                                            << "B1" << noDevice << int(NoCommand);

    // Ignored: the signal is emitted, nothing moves and nothing is posted again.
    for (const char* from : { "B1", "B3", "B4", "B6", "B8" })
        QTest::addRow("%s install ignored", from)
            << from << "do_download" << from << doDownload << int(NoCommand);
    QTest::newRow("B1 no device ignored") << "B1"
                                          << "NoDevConn"
                                          << "B1" << none << int(NoCommand);
    // A late read-back result with no device connected must not bring up a verdict.
    QTest::newRow("B1 result ignored") << "B1"
                                       << "Matches"
                                       << "B1" << none << int(NoCommand);
    // B4 waits for the read-back's result. When the board goes, the result comes first and
    // NoDevConn then leads on from B6 or B7, as the rows for the busy GUI thread show.
    QTest::newRow("B4 unplugged ignored") << "B4"
                                          << "NoDevConn"
                                          << "B4" << none << int(NoCommand);
    // The stored record is by then the desired device, so a B2 that judged it again would move to
    // B4. A new board is judged only after NoDevConn has led back to B1.
    QTest::newRow("B2 device ignored") << "B2"
                                       << "DevConn"
                                       << "B2" << none << int(NoCommand);
    QTest::newRow("B6 device ignored") << "B6"
                                       << "DevConn"
                                       << "B6" << none << int(NoCommand);
}

void TestFlow::transitions()
{
    QFETCH(QString, from);
    QFETCH(QString, trigger);
    QFETCH(QString, to);
    QFETCH(QStringList, emitted);
    QFETCH(int, command);

    driveTo(from);
    // A record that every guard would act on (and print for) if it were asked.
    m_worker->storeDeviceInfo(desiredDevice);
    // Driving to B3 leaves Download pending and driving to B4 leaves UploadAndVerify. Cleared
    // here, a command found later was posted by the row's own trigger.
    m_worker->setCommand(NoCommand);
    m_signalLog->clear();

    StdoutCapture capture;
    // The local variable hides the method of the same name, hence this->.
    for (const QString& step : trigger.split(QLatin1Char(',')))
        this->trigger(step);
    const QStringList printed = capture.finish();

    QCOMPARE(currentState(), to);
    QCOMPARE(m_signalLog->names(), emitted);
    QCOMPARE(m_worker->pendingCommand(), command);
    // No row may ask the product guard, which would print a line for the record stored above.
    QCOMPARE(printed, QStringList());
    // The worker still holds a valid record here, so this checks that the flow has cleared its own
    // copy.
    if (to == "B1")
        QVERIFY(!m_flow->connectedDevice().valid);
}

void TestFlow::debugLines()
{
    m_log->clear();
    // Connected before the start, so that the first entry into B1 is in the log too.
    m_flow->addDebugConnections();
    start();
    {
        // The inner block ends the capture before the comparison, whose failure message needs the
        // real output.
        const StdoutCapture quiet;
        deviceConnected(otherRevision);
        trigger(QStringLiteral("NoDevConn"));
        deviceConnected(blankOtp);
    }

    // The whole log is compared, so an additional line fails the test as well. The inner quotes
    // are there because QDebug puts them round a QString.
    QCOMPARE(m_log->lines(),
        (QStringList {
            "SM_B: Add connections to show emitted signals",
            "\"SM_B: /sig_UpgradeImpossible\"",
            "\"SM_B: entered B1: No (DFU-SE) dev. conn.\"",
            // Leaving B1 logs the device first; each state's own signals come before its line.
            "Device connected with:\nDeviceInfo:\n\tDevice type:\t36\n\tFW_revision:\tR1.9\n",
            "\"SM_B: /sig_DeviceConnected\"",
            "\"SM_B: /sig_UpgradePossible\"",
            "\"SM_B: /sig_DifferingRevision\"",
            "\"SM_B: entered B2: Conn. to (DFU-SE) dev. with diff. FW rev.\"",
            "\"SM_B: /sig_UpgradeImpossible\"",
            "\"SM_B: entered B1: No (DFU-SE) dev. conn.\"",
            "Device connected with:\nDeviceInfo:\n\tDevice type:\t0\n\tFW_revision:\t\n",
            "\"SM_B: /sig_DeviceConnected\"",
            "\"SM_B: /sig_UpgradeImpossible\"",
            "\"SM_B: /sig_DifferingRevision\"",
            "\"SM_B: entered B9: Conn. to (DFU-SE) dev. with Empty OTP.\"",
        }));
}

// The worker may already be identifying another device (another product, say) when the user clicks
// for the device the flow judged: the download command must not reach the new one.
void TestFlow::downloadForAReplacedDeviceIsDropped()
{
    driveTo(QStringLiteral("B2"));
    // Forgetting comes between the two records, as when one board is replaced by another.
    // transitions() stores a new record without it, and there the click still posts its command.
    m_worker->forgetDevice();
    m_worker->storeDeviceInfo(otherProduct);
    trigger(QStringLiteral("do_download"));
    // The flow moves to B3 on the click even though the worker refuses the command; the protection
    // is in the worker, and NoDevConn then leads the flow out again.
    QCOMPARE(currentState(), QStringLiteral("B3"));
    QCOMPARE(m_worker->pendingCommand(), int(NoCommand));
    QCOMPARE(m_log->matching("Command 1 dropped").size(), 1);

    // Judged afresh, the same click posts the command.
    trigger(QStringLiteral("NoDevConn"));
    const StdoutCapture quiet;
    deviceConnected(otherRevision);
    trigger(QStringLiteral("do_download"));
    QCOMPARE(currentState(), QStringLiteral("B3"));
    QCOMPARE(m_worker->pendingCommand(), int(Download));
}

// Each row gives the start state, the record the worker holds while the flow handles the news, the
// signals emitted in one go, and the states that must be entered one after the other.
void TestFlow::workerNewsWhileTheGuiThreadIsBusy_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<DeviceInfo>("record");
    QTest::addColumn<QStringList>("news");
    QTest::addColumn<QStringList>("entered");

    // A verification the worker had to drop, then "no device": the flow must not sit in B7.
    QTest::newRow("dropped verification, then no device")
        << "B4" << DeviceInfo() << QStringList { "Differs", "NoDevConn" } << QStringList { "B7", "B1" };
    QTest::newRow("matching read-back, then no device")
        << "B4" << DeviceInfo() << QStringList { "Matches", "NoDevConn" } << QStringList { "B6", "B1" };
    // Another board in place of the judged one: it is judged, not ignored.
    QTest::newRow("no device, then another board identified")
        << "B2" << otherProduct << QStringList { "NoDevConn", "DevConn" } << QStringList { "B1", "B8" };
    // DevConn is still judged by the stored record although the board has already gone, so B2 is
    // entered for a moment before B1.
    QTest::newRow("identified, then gone at once")
        << "B1" << otherRevision << QStringList { "DevConn", "NoDevConn" } << QStringList { "B2", "B1" };
}

// The worker emits from its own thread while the GUI thread is busy elsewhere (here: waiting for the
// emitting thread); every signal must reach the flow, in order, once the GUI thread gets to it.
void TestFlow::workerNewsWhileTheGuiThreadIsBusy()
{
    QFETCH(QString, from);
    QFETCH(DeviceInfo, record);
    QFETCH(QStringList, news);
    QFETCH(QStringList, entered);

    driveTo(from);
    // Stored before the thread starts, so the record does not change while signals are on their
    // way.
    m_worker->storeDeviceInfo(record);
    QStringList seen;
    // Connected after driveTo(), so the states passed on the way to the start are not counted.
    for (QState* s : m_flow->findChildren<QState*>())
        connect(s, &QState::entered, this, [&seen, s] { seen << s->objectName().left(2); });

    std::thread worker([this, news] {
        for (const QString& name : news)
            emitWorkerNews(name);
    });
    // The GUI thread handles no events until the thread has ended, so all the news is waiting
    // before the flow can react to the first item.
    worker.join();

    QTRY_COMPARE(seen, entered);
    // One more turn of the event loop and a second comparison catch a state entered after the
    // expected ones.
    QCoreApplication::processEvents();
    QCOMPARE(seen, entered);
    QCOMPARE(currentState(), entered.last());
}

void TestFlow::writtenBoardsReturnHasItsDeadlines_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("giveUpMs"); // 0: the flow's own
    QTest::addColumn<QStringList>("passed"); // each deadline that passed, at the clock's time

    // From B2 with the board "written" (serial W, back with the new firmware or the "old"); "ms N" moves the
    // clock on, "other" is another board.
    const QStringList written = { "do_download", "Succeeded", "NoDevConn" };
    // Both limits count from the download's result at 0 ms: 15 seconds until the restart is
    // overdue, 30 until a close stops waiting.
    const QStringList bothPass = { "RestartOverdue at 15000", "ReturnGivenUp at 30000" };
    QTest::newRow("written board stays away") << written + QStringList { "ms 40000" } << 0 << bothPass;
    QTest::newRow("failed download, board stays away")
        << QStringList { "do_download", "ToolFailed", "NoDevConn", "ms 40000" } << 0 << bothPass;
    // The download ends at 5000 + 5000 = 10000 ms, so the limits fall at 25000 and 40000. Counted
    // from the click at 5000 they would come 5000 ms too early.
    QTest::newRow("the deadlines count from the download's end")
        << QStringList { "ms 5000", "do_download", "ms 5000", "Succeeded", "NoDevConn", "ms 40000" } << 0
        << QStringList { "RestartOverdue at 25000", "ReturnGivenUp at 40000" };
    QTest::newRow("dropped download awaits nothing")
        << QStringList { "do_download", "Dropped", "NoDevConn", "ms 40000" } << 0 << QStringList();
    // Back one millisecond before the first limit, which must then not pass in the 40000 ms that
    // follow.
    QTest::newRow("written board back in time")
        << written + QStringList { "ms 14999", "written", "ms 40000" } << 0 << QStringList();
    // The serial ends the wait, not the revision: the board is back even if it still reports R1.9.
    QTest::newRow("written board back with the old firmware")
        << written + QStringList { "ms 1000", "written old", "ms 40000" } << 0 << QStringList();
    // The return at 20000 comes after the first limit and before the second, so only the second is
    // called off.
    QTest::newRow("written board back after it was overdue")
        << written + QStringList { "ms 20000", "written", "ms 40000" } << 0
        << QStringList { "RestartOverdue at 15000" };
    // The other board has serial O, so the wait for W goes on and both limits keep their original
    // times.
    QTest::newRow("another board in its place ends no wait")
        << written + QStringList { "ms 1000", "other", "NoDevConn", "ms 40000" } << 0 << bothPass;
    // The second click comes at 10000 and ends the first wait, or 15000 would be reported. That
    // download ends at 30000, which gives 45000 and 60000.
    QTest::newRow("a new download on another board starts afresh") << written
            + QStringList { "ms 10000", "other", "do_download", "ms 20000", "Succeeded", "NoDevConn",
                  "ms 40000" } << 0 << QStringList { "RestartOverdue at 45000", "ReturnGivenUp at 60000" };
    // Stopping the flow must stop its deadlines too; the clock runs on to 45000 without a signal.
    QTest::newRow("flow stopped") << written + QStringList { "ms 5000", "stop", "ms 40000" } << 0
                                  << QStringList();
    // Started again with the board still awaited: its restart is waited for afresh, a close no longer.
    QTest::newRow("flow stopped and started again")
        << written + QStringList { "ms 5000", "stop", "ms 10000", "start", "ms 40000" } << 0
        << QStringList { "RestartOverdue at 30000" };
    // Its check could not be done: the written board is awaited again, and overdue if it stays away.
    QTest::newRow("written board back, its check not done") << written
            + QStringList { "ms 1000", "written", "CheckCouldNotRun", "Differs", "NoDevConn", "ms 40000" }
                                                            << 0 << QStringList { "RestartOverdue at 16000" };
    QTest::newRow("written board back, checked again at once") << written
            + QStringList { "ms 1000", "written", "CheckCouldNotRun", "Differs", "do_check", "ms 40000" }
                                                               << 0 << QStringList();
    // The setter moves only the limit for a close, which at 5000 now passes before the unchanged
    // 15000.
    QTest::newRow("shortened wait for a close")
        << written + QStringList { "ms 40000" } << 5000
        << QStringList { "ReturnGivenUp at 5000", "RestartOverdue at 15000" };
}

// The flow's two limits on the written board's return, on its clock: when the window calls it overdue,
// and when a waiting close goes on without it.
void TestFlow::writtenBoardsReturnHasItsDeadlines()
{
    QFETCH(QStringList, steps);
    QFETCH(int, giveUpMs);
    QFETCH(QStringList, passed);

    // Takes the record by value, so the shared constants keep their empty serial.
    auto withSerial = [](DeviceInfo info, const QString& serial) {
        info.serial = serial;
        return info;
    };
    // Set before the start, since a deadline that is already running may not take up a new length.
    if (giveUpMs > 0)
        m_flow->setReturnGiveUpMs(giveUpMs);
    QStringList seen;
    connect(m_flow.get(), &SM_B::sig_RestartOverdue, this,
        [this, &seen] { seen << QStringLiteral("RestartOverdue at %1").arg(m_clock->now()); });
    connect(m_flow.get(), &SM_B::sig_ReturnGivenUp, this,
        [this, &seen] { seen << QStringLiteral("ReturnGivenUp at %1").arg(m_clock->now()); });
    const StdoutCapture quiet;
    start();
    // The board to be written has serial W and an older revision, so every row begins in B2 at 0
    // ms.
    deviceConnected(withSerial(otherRevision, "W"));
    for (const QString& step : steps) {
        using WorkerStatus::DownloadOutcome;
        if (step.startsWith("ms "))
            m_clock->advance(step.mid(3).toInt());
        else if (step == "Succeeded" || step == "ToolFailed" || step == "Dropped")
            emit m_worker->sig_FwDownloadResult(step == "Succeeded" ? DownloadOutcome::Succeeded
                    : step == "ToolFailed"                          ? DownloadOutcome::ToolFailed
                                                                    : DownloadOutcome::Dropped);
        else if (step == "written")
            deviceConnected(withSerial(desiredDevice, "W"));
        else if (step == "written old")
            deviceConnected(withSerial(otherRevision, "W"));
        else if (step == "other")
            deviceConnected(withSerial(otherRevision, "O"));
        else if (step == "stop")
            m_flow->stop();
        else if (step == "start")
            m_flow->start();
        else
            trigger(step);
        // trigger() turns the event loop itself, but stop, start and the download results do not.
        // Each step has to be settled before the clock moves on.
        QCoreApplication::processEvents();
    }
    QCOMPARE(seen, passed);
}

QTEST_MAIN(TestFlow)
#include "tst_sm_b.moc"
