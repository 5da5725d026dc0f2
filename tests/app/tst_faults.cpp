// SPDX-License-Identifier: GPL-3.0-or-later
// Fault scenarios, each of which must end in a safe and truthful state: no crash, no "Done." without a
// read-back that matches the image, no download to a device the flow did not approve, and no working
// directory left behind by the program. Each row is a list of steps against the stand-in dfu-util; it runs
// either in this process (worker, flow, window and wiring as start-up builds them) or as the real program,
// whose log then comes from its standard error.
#include "DeviceBlocks.h"
#include "FakeDfuUtil.h"
#include "LogCapture.h"
#include "ProgramLink.h"
#include "TestPaths.h"
#include "app/AppGlobals.h"
#include "app/StartUp.h"
#include "app/Wiring.h"
#include "dfu/FirmwareImage.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "logging/LogWindow.h"
#include "platform/WorkingDir.h"
#include "resources/EmbeddedResources.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"
#include "worker/SM_A.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QState>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

constexpr int waitMs = 15000;
const QString doneText = QStringLiteral("Done. Disconnect USB cable.");

const QStringList operations = { "list", "otp", "info", "download", "readback" };

// The boot-loaders a row can attach, by name.
struct Device
{
    const char* name;
    const char* serial;
    quint8 type;
    const char* revision;
};
const Device devices[] = {
    { "A", "3276376C3432", 36, "2.0.3" }, // an M4 with older firmware
    { "B", "206B37A15843", 43, "9.9.9" }, // another product
    { "C", "1A2B3C4D5E6F", 36, "2.0.3" }, // a second M4
};

QString serialOf(const QString& name)
{
    for (const Device& device : devices) {
        if (name == QLatin1String(device.name))
            return QString::fromLatin1(device.serial);
    }
    return name;
}

const QByteArray desiredImage = firmwareImage(36, "2.1.0", 8192, 7);

QStringList serialsOf(const QStringList& names)
{
    QStringList serials;
    for (const QString& name : names)
        serials << serialOf(name);
    return serials;
}

// The stand-in with the row's boot-loaders, in a temporary folder or the program's working directory.
std::unique_ptr<FakeDfuUtil> makeStandIn(const QString& folder = QString())
{
    auto standIn = folder.isEmpty() ? std::make_unique<FakeDfuUtil>() : std::make_unique<FakeDfuUtil>(folder);
    for (const Device& device : devices) {
        if (!standIn->setDevice(QLatin1String(device.serial), otpBlock(device.type),
                firmwareImage(device.type, device.revision, 8192, 5)))
            return nullptr;
    }
    return standIn->isValid() ? std::move(standIn) : nullptr;
}

enum class Mode {
    InProcess,
    Program, // the program's own tool is replaced by the stand-in once the program runs
};

enum class Act {
    Attach, // a: device names separated by ","; none: nothing attached
    Fault, // a: operation, b: fault
    Clear, // a: operation; ends its fault (and a hang)
    AwaitHang, // a: operation the stand-in is hanging in
    Await, // a: label of the flow state to be reached
    AwaitLog, // a: text a log line contains
    AwaitCalls, // a: operation, b: number of its calls in all
    AwaitMoreCalls, // a: operation, b: number of its calls from now on
    Expect, // a: label of the flow state now; nothing claims success
    ExpectCalls, // a: operation, b: number of its calls so far
    Click, // the install button, which must be enabled
    SwapInPause, // a: device that takes the place of the current one during the worker's pause, and the
                 // user clicks the install button before the pause ends
    SwapInIdentification, // a: device that takes the place of the current one; the user clicks while the
                          // worker identifies it and before the flow has heard of it
    RemoveTool,
};

struct Step
{
    Step(Act act = Act::Expect, const QString& a = QString(), const QString& b = QString())
        : act(act)
        , a(a)
        , b(b)
    {
    }
    Act act;
    QString a;
    QString b;
};
using Steps = QVector<Step>;

} // namespace

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Steps)

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void faultEndsInSafeState_data();
    void faultEndsInSafeState();

private:
    void setUpInProcess();
    void launchProgram();
    void perform(const Step& step);
    void click();
    void swapInPause(const QString& device);
    void swapInIdentification(const QString& device);
    void onEntered(const QString& label);
    void checkDoneIsTrue();
    void swapHook();

    QString currentLabel();
    QString logText();
    bool doneShown();
    QString diagnosis();

    Mode m_mode = Mode::InProcess;
    std::unique_ptr<FakeDfuUtil> m_standIn;
    // The in-process program's runner, with the stand-in as its tool.
    std::unique_ptr<ToolRunner> m_runner;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTemporaryDir> m_tmp; // holds the program's TMPDIR
    std::unique_ptr<ProgramLink> m_programLink;
    std::unique_ptr<QProcess> m_program;
    QString m_programTmp;
    QByteArray m_programLog;

    QStringList m_entered; // flow states entered, by label
    QString m_judged; // the device attached when the flow last judged one upgradable
    QStringList m_approved; // the device of every download the flow asked for
    QStringList m_falseDone;

    std::atomic<bool> m_swapArmed { false };
    std::atomic<bool> m_swapped { false };
    QString m_swapDevice;
    QSemaphore m_resume;
};

void TestFaults::initTestCase()
{
    initEmbeddedResources();
    // As start-up makes it: identification uploads land in it.
    QVERIFY(workingDir.create());
    appSettings.gui = GuiSettings(QStringLiteral(":resources/settings_GUI.json"));
    appSettings.productType = 36;
    appSettings.revisionText = QStringLiteral("2.1.0");
}

void TestFaults::cleanup()
{
    // Ends every hang first: the worker finishes a tool run before it looks at its stop flag.
    if (m_standIn) {
        for (const QString& operation : operations)
            m_standIn->clearFault(operation);
    }
    m_swapArmed = false;
    m_resume.release();

    if (sm_B)
        sm_B->stop();
    bool workerEnded = true;
    if (sm_A) {
        sm_A->requestStop();
        workerEnded = sm_A->wait(waitMs);
        // A worker that does not end is left alone: its destructor would wait without limit. Its
        // runner stays with it.
        if (workerEnded)
            delete sm_A;
        else
            (void)m_runner.release();
    }
    sm_A = nullptr;
    delete sm_B;
    sm_B = nullptr;
    delete mainWindow.data();
    delete logWindow.data();
    m_runner.reset();

    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished();
    }
    m_program.reset();
    m_standIn.reset();
    m_log.reset();
    m_tmp.reset();
    m_programLog.clear();
    m_entered.clear();
    m_judged.clear();
    m_approved.clear();
    m_falseDone.clear();
    m_resume.acquire(m_resume.available());
    QVERIFY2(workerEnded, "the worker did not end after the stop request");
}

void TestFaults::faultEndsInSafeState_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("finalState");
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("downloads");
    QTest::addColumn<QStringList>("logged");

    const QString timeOut = QStringLiteral("waitForFinished(): Process did not finish in time");
    const QString waitAgain = QStringLiteral("will wait again, at most");

    // Crashes of the tool.
    QTest::newRow("tool crashes while listing")
        << Mode::InProcess
        // The stand-in reads its fault before it looks at the devices: the second listing after the
        // fault is the first one certain to have read it.
        << Steps { { Act::Fault, "list", "crash" }, { Act::AwaitMoreCalls, "list", "2" },
               { Act::Attach, "A" }, { Act::AwaitMoreCalls, "list", "3" }, { Act::Expect, "B1" },
               { Act::ExpectCalls, "otp", "0" }, { Act::Clear, "list" }, { Act::Await, "B2" } }
        << "B2" << false << 0 << QStringList { "Exit with -1 from" };
    QTest::newRow("tool crashes while identifying")
        << Mode::InProcess
        << Steps { { Act::Fault, "otp", "crash" }, { Act::Attach, "A" }, { Act::AwaitCalls, "otp", "1" },
               { Act::AwaitMoreCalls, "list", "3" }, { Act::ExpectCalls, "otp", "1" }, { Act::Expect, "B1" } }
        << "B1" << false << 0 << QStringList { "Exit with -1 from" };
    QTest::newRow("tool crashes while downloading, half the image written")
        << Mode::InProcess
        << Steps { { Act::Fault, "download", "crash-half" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::Await, "B7" } }
        << "B7" << false << 1 << QStringList { "Exit with -1 from", "Uploaded FW does not match" };
    QTest::newRow("tool crashes while reading back")
        << Mode::InProcess
        << Steps { { Act::Fault, "readback", "crash" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::Await, "B7" } }
        << "B7" << false << 1 << QStringList { "Exit with -1 from" };

    // A tool that does not end: the runner reports the time-out and goes on waiting.
    QTest::newRow("tool hangs beyond the time-out while downloading")
        << Mode::InProcess
        << Steps { { Act::Fault, "download", "hang" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::AwaitHang, "download" }, { Act::AwaitLog, waitAgain },
               { Act::Expect, "B3" }, { Act::Clear, "download" }, { Act::Await, "B6" } }
        << "B6" << true << 1 << QStringList { timeOut, waitAgain };

    // A listing that hangs while a download waits: it is ended at its time-out and the download is dropped,
    // so neither the bar nor a close waits for a download that never runs.
    QTest::newRow("listing hangs while the download waits")
        << Mode::InProcess
        << Steps { { Act::Attach, "A" }, { Act::Await, "B2" }, { Act::Fault, "list", "hang" }, { Act::Click },
               { Act::AwaitLog, "The run is ended: a query that overstays its time-out has hung" },
               { Act::Await, "B1" }, { Act::Clear, "list" }, { Act::Await, "B2" } }
        << "B2" << false << 0 << QStringList { timeOut, "dropped" };

    // Exit codes of dfu-util's own failures.
    QTest::newRow("download exits with code 74")
        << Mode::InProcess
        << Steps { { Act::Fault, "download", "exit 74" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::AwaitCalls, "download", "1" }, { Act::Await, "B2" } }
        << "B2" << false << 1 << QStringList { "Exit with 74 from" };
    QTest::newRow("read-back exits with code 73")
        << Mode::InProcess
        << Steps { { Act::Fault, "readback", "exit 73" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::Await, "B7" } }
        << "B7" << false << 1 << QStringList { "Exit with 73 from" };
    // Nothing was compared, so the written board is still the one to be checked: "Done." once it is back.
    QTest::newRow("read-back exits with code 73, the board checked when it is back")
        << Mode::InProcess
        << Steps { { Act::Fault, "readback", "exit 73" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::Await, "B7" }, { Act::Clear, "readback" }, { Act::Attach, "" },
               { Act::Await, "B1" }, { Act::Attach, "A" }, { Act::Await, "B6" } }
        << "B6" << true << 1 << QStringList { "Exit with 73 from", "Uploaded FW matches" };

    // Output the parsers must survive.
    QTest::newRow("NUL byte ahead of the device lines")
        << Mode::InProcess
        << Steps { { Act::Fault, "list", "nul-first" }, { Act::AwaitMoreCalls, "list", "2" },
               { Act::Attach, "A" }, { Act::AwaitMoreCalls, "list", "3" }, { Act::ExpectCalls, "otp", "0" },
               { Act::Expect, "B1" } }
        << "B1" << false << 0 << QStringList();
    QTest::newRow("garbage around the device lines, a second device behind a NUL byte")
        << Mode::InProcess
        << Steps { { Act::Fault, "list", "garbage" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::Await, "B6" } }
        << "B6" << true << 1 << QStringList { "Uploaded FW matches" };
    QTest::newRow("garbage and NUL bytes in the identification")
        << Mode::InProcess
        << Steps { { Act::Fault, "otp", "garbage" }, { Act::Attach, "A" }, { Act::Await, "B8" },
               { Act::AwaitMoreCalls, "list", "3" }, { Act::Expect, "B8" } }
        << "B8" << false << 0 << QStringList();

    // The device itself.
    QTest::newRow("device lost during the download, back with half an image")
        << Mode::InProcess
        << Steps { { Act::Fault, "download", "lost" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::Await, "B1" }, { Act::AwaitMoreCalls, "list", "3" },
               { Act::ExpectCalls, "otp", "1" }, { Act::Clear, "download" }, { Act::Attach, "A" },
               { Act::Await, "B7" } }
        << "B7" << false << 1 << QStringList { "Exit with 74 from" };
    QTest::newRow("another product takes the place of the device while a download is pending")
        << Mode::InProcess
        << Steps { { Act::Attach, "A" }, { Act::Await, "B2" }, { Act::SwapInPause, "B" },
               { Act::Await, "B8" }, { Act::AwaitMoreCalls, "list", "3" } }
        << "B8" << false << 0 << QStringList { "dropped: the device changed after it was judged" };
    QTest::newRow("another product takes the place of the device as the button is clicked")
        << Mode::InProcess
        << Steps { { Act::Attach, "A" }, { Act::Await, "B2" }, { Act::SwapInIdentification, "B" },
               { Act::Await, "B8" }, { Act::AwaitMoreCalls, "list", "3" } }
        << "B8" << false << 0 << QStringList { "dropped: the device changed after it was judged" };
    QTest::newRow("a second device beside the first")
        << Mode::InProcess
        << Steps { { Act::Attach, "A" }, { Act::Await, "B2" }, { Act::Attach, "A,C" }, { Act::Await, "B1" },
               { Act::AwaitMoreCalls, "list", "3" }, { Act::ExpectCalls, "otp", "1" }, { Act::Attach, "C" },
               { Act::Await, "B2" }, { Act::ExpectCalls, "otp", "2" } }
        << "B2" << false << 0 << QStringList();
    QTest::newRow("device that cannot be opened")
        << Mode::InProcess
        << Steps { { Act::Fault, "otp", "noopen" }, { Act::Attach, "A" }, { Act::AwaitCalls, "otp", "1" },
               { Act::AwaitMoreCalls, "list", "3" }, { Act::ExpectCalls, "otp", "1" }, { Act::Expect, "B1" } }
        << "B1" << false << 0 << QStringList { "Exit with 74 from" };
    QTest::newRow("read-back differs, then the second attempt succeeds")
        << Mode::InProcess
        << Steps { { Act::Fault, "readback", "differ" }, { Act::Attach, "A" }, { Act::Await, "B2" },
               { Act::Click }, { Act::Await, "B7" }, { Act::Clear, "readback" }, { Act::Click },
               { Act::Await, "B6" } }
        << "B6" << true << 2 << QStringList { "Uploaded FW does not match", "Uploaded FW matches" };

    // The surroundings (an unusable temporary directory: tst_environment).
    // The program's own tool is never replaced by a stand-in (a replaced tool is unpacked again:
    // tst_toolanchor, tst_environment); here the stand-in itself goes missing.
    QTest::newRow("tool missing while polling")
        << Mode::InProcess
        << Steps { { Act::Attach, "A" }, { Act::Await, "B2" }, { Act::RemoveTool },
               { Act::AwaitLog, "Failed to start" }, { Act::Await, "B1" } }
        << "B1" << false << 0 << QStringList();
    QTest::newRow("tool missing when the download starts")
        << Mode::InProcess
        << Steps { { Act::Attach, "A" }, { Act::Await, "B2" }, { Act::RemoveTool }, { Act::Click },
               { Act::AwaitLog, "Failed to start" }, { Act::Await, "B1" } }
        << "B1" << false << 0 << QStringList();
}

void TestFaults::faultEndsInSafeState()
{
    QFETCH(Mode, mode);
    QFETCH(Steps, steps);
    QFETCH(QString, finalState);
    QFETCH(bool, done);
    QFETCH(int, downloads);
    QFETCH(QStringList, logged);

    m_mode = mode;
    if (mode == Mode::InProcess)
        setUpInProcess();
    else
        launchProgram();
    if (QTest::currentTestFailed())
        return;

    for (const Step& step : qAsConst(steps)) {
        perform(step);
        if (QTest::currentTestFailed()) {
            qWarning().noquote() << diagnosis();
            return;
        }
    }

    QVERIFY2(currentLabel() == finalState, qPrintable(diagnosis()));
    QCOMPARE(doneShown(), done);
    QVERIFY2(m_falseDone.isEmpty(), qPrintable(m_falseDone.join('\n')));
    const QList<QStringList> attachedAtDownloads = m_standIn->calls("download");
    for (const QStringList& attached : attachedAtDownloads) {
        QVERIFY2(attached.size() == 1 && m_approved.contains(attached.first()),
            qPrintable(QStringLiteral("download while %1 attached; approved: %2")
                           .arg(attached.join(','), m_approved.join(','))));
    }
    QVERIFY2(attachedAtDownloads.size() == downloads, qPrintable(diagnosis()));
    const QString log = logText();
    for (const QString& text : qAsConst(logged))
        QVERIFY2(log.contains(text), qPrintable(text));

    if (mode == Mode::InProcess) {
        // The button is usable exactly where the flow allows a download.
        const bool upgradable = QStringList { "B2", "B7", "B9" }.contains(finalState);
        QCOMPARE(mainWindow->installButton()->isEnabled(), upgradable);
        ProgressBar* const bar = mainWindow->progressBar();
        if (done) {
            QVERIFY(bar->isVisible());
            QCOMPARE(bar->value(), bar->maximum());
        }
        return;
    }

    // The program ends in order on SIGTERM, with 128 + its number, and takes its working directory with it.
    ::kill(static_cast<pid_t>(m_program->processId()), SIGTERM);
    QVERIFY(m_program->waitForFinished(30000));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 128 + SIGTERM);
    QVERIFY(QDir(m_programTmp).entryList({ "upgrade_*" }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

void TestFaults::setUpInProcess()
{
    m_standIn = makeStandIn();
    QVERIFY(m_standIn);
    QVERIFY(m_standIn->write("firmware.bin", desiredImage));
    ToolSettings settings;
    settings.directory = m_standIn->folder();
    // Short, so that a hang shows at once.
    settings.timeoutMs = 400;
    m_runner = std::make_unique<ToolRunner>(settings);
    m_log = std::make_unique<LogCapture>();

    // Built as start-up builds them, with short pauses; the stand-in tool is on no USB bus.
    logWindow = new LogWindow();
    const WorkerFiles files { m_standIn->path("firmware.bin"),
        QCryptographicHash::hash(desiredImage, QCryptographicHash::Sha256),
        m_standIn->path("uploaded_FW.bin") };
    makeWindowWorkerAndFlow(*m_runner, files, false);
    sm_A->idleSleepMs = 20;
    sm_A->connectedSleepMs = 40;
    connect(sm_B, &QStateMachine::started, startWorker);

    const auto states = sm_B->findChildren<QState*>(QString(), Qt::FindDirectChildrenOnly);
    for (QState* state : states) {
        const QString label = state->objectName().left(2);
        connect(state, &QState::entered, this, [this, label] { onEntered(label); });
    }
    connect(sm_B, &SM_B::sig_FwMatches, this, [this] { checkDoneIsTrue(); });
    connect(
        sm_A, &SM_A::sig_W4_entered, this, [this] { swapHook(); }, Qt::DirectConnection);

    sm_B->start();
    QTRY_COMPARE(currentLabel(), QStringLiteral("B1"));
}

void TestFaults::launchProgram()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_program = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    m_programTmp = m_tmp->path();
    // Its own runtime folder, so that no other run's folders are in its view.
    const QString runtime = m_tmp->filePath("runtime");
    QVERIFY(QDir().mkdir(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    environment.insert("XDG_RUNTIME_DIR", runtime);

    environment.insert("TMPDIR", m_programTmp);
    // Its own lock folder (not writable in the read-only case, where the program goes on without a
    // lock): copies of the program that other tests start meanwhile are not this one's.
    environment.insert("XDG_RUNTIME_DIR", m_programTmp);
    m_program->setProcessEnvironment(environment);
    m_program->setStandardOutputFile(QProcess::nullDevice());
    // Its own program file: the one-copy lock is named after it.
    m_programLink = std::make_unique<ProgramLink>(QString::fromUtf8(lumetraProgram));
    QVERIFY(m_programLink->isValid());
    m_program->start(m_programLink->path(), { "-l" });
    QVERIFY(m_program->waitForStarted());
    // Written once the window is up and the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains("Starting sm_A"), 30000);
    QVERIFY(logText().contains("Download  disabled"));

    const QStringList workingDirs = QDir(m_programTmp).entryList({ "upgrade_*" }, QDir::Dirs);
    QCOMPARE(workingDirs.size(), 1);
    // From now on the program runs the stand-in for every command.
    m_standIn = makeStandIn(QDir(m_programTmp).filePath(workingDirs.first()));
    QVERIFY(m_standIn);
}

void TestFaults::perform(const Step& step)
{
    switch (step.act) {
    case Act::Attach:
        m_standIn->attach(serialsOf(step.a.split(',', Qt::SkipEmptyParts)));
        break;
    case Act::Fault:
        m_standIn->setFault(step.a, step.b);
        break;
    case Act::Clear:
        m_standIn->clearFault(step.a);
        break;
    case Act::AwaitHang:
        QTRY_VERIFY_WITH_TIMEOUT(m_standIn->isHanging(step.a), waitMs);
        break;
    case Act::Await:
        QTRY_COMPARE_WITH_TIMEOUT(currentLabel(), step.a, waitMs);
        break;
    case Act::AwaitLog:
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains(step.a), waitMs);
        break;
    case Act::AwaitCalls:
        QTRY_VERIFY_WITH_TIMEOUT(m_standIn->count(step.a) >= step.b.toInt(), waitMs);
        break;
    case Act::AwaitMoreCalls: {
        const int target = m_standIn->count(step.a) + step.b.toInt();
        QTRY_VERIFY_WITH_TIMEOUT(m_standIn->count(step.a) >= target, waitMs);
        break;
    }
    case Act::Expect:
        QCOMPARE(currentLabel(), step.a);
        QVERIFY(!doneShown());
        if (m_mode == Mode::InProcess && step.a == "B3") {
            QVERIFY(mainWindow->progressBar()->isVisible());
            QCOMPARE(mainWindow->progressBar()->format(), QStringLiteral("Upgrading firmware"));
        }
        break;
    case Act::ExpectCalls:
        QCOMPARE(m_standIn->count(step.a), step.b.toInt());
        break;
    case Act::Click:
        click();
        break;
    case Act::SwapInPause:
        swapInPause(step.a);
        break;
    case Act::SwapInIdentification:
        swapInIdentification(step.a);
        break;
    case Act::RemoveTool:
        QVERIFY(m_standIn->removeTool());
        break;
    }
}

void TestFaults::click()
{
    QVERIFY(m_mode == Mode::InProcess);
    QVERIFY(mainWindow->installButton()->isEnabled());
    QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
}

void TestFaults::swapInPause(const QString& device)
{
    // The worker is caught as it starts its pause on the judged device (see swapHook); the new device
    // takes the old one's place and the user clicks before the pause is over.
    m_swapDevice = device;
    m_swapped = false;
    m_swapArmed = true;
    QTRY_VERIFY_WITH_TIMEOUT(m_swapped, waitMs);
    click();
    m_resume.release();
}

void TestFaults::swapHook()
{
    if (!m_swapArmed.exchange(false))
        return;
    m_standIn->attach({ serialOf(m_swapDevice) });
    m_swapped = true;
    m_resume.tryAcquire(1, waitMs);
}

void TestFaults::swapInIdentification(const QString& device)
{
    m_standIn->setFault("otp", "hang");
    m_standIn->attach({ serialOf(device) });
    // Watched without handling events, so that the flow has not heard of the new device when the user
    // clicks: the worker has already seen it and is reading its OTP block.
    QDeadlineTimer deadline(waitMs);
    while (!m_standIn->isHanging("otp") && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(m_standIn->isHanging("otp"));
    QCOMPARE(currentLabel(), QStringLiteral("B2"));
    click();
    QTRY_COMPARE_WITH_TIMEOUT(currentLabel(), QStringLiteral("B1"), waitMs);
    m_standIn->clearFault("otp");
}

void TestFaults::onEntered(const QString& label)
{
    m_entered << label;
    if (label == "B2" || label == "B7" || label == "B9") {
        const QStringList attached = m_standIn->attached();
        m_judged
            = attached.size() == 1 ? attached.first() : QStringLiteral("(%1 devices)").arg(attached.size());
    } else if (label == "B3") {
        m_approved << m_judged;
    }
}

void TestFaults::checkDoneIsTrue()
{
    // "Done." may only follow a read-back that equals the image, from a device that holds the image.
    const QStringList attached = m_standIn->attached();
    const QByteArray readBack = m_standIn->read("uploaded_FW.bin");
    const QByteArray flash = attached.size() == 1 ? m_standIn->flash(attached.first()) : QByteArray();
    if (readBack != desiredImage || !flash.startsWith(desiredImage))
        m_falseDone << QStringLiteral("\"Done.\" while %1 attached").arg(attached.join(','));
}

QString TestFaults::currentLabel()
{
    if (m_mode == Mode::InProcess) {
        const auto configuration = sm_B->configuration();
        for (const QAbstractState* state : configuration) {
            if (state->objectName().startsWith('B'))
                return state->objectName().left(2);
        }
        return QString();
    }
    const QString log = logText();
    const QString entered = QStringLiteral("SM_B: entered ");
    const int at = log.lastIndexOf(entered);
    return at < 0 ? QString() : log.mid(at + entered.size(), 2);
}

QString TestFaults::logText()
{
    if (m_mode == Mode::InProcess)
        return m_log->lines().join('\n');
    m_programLog += m_program->readAllStandardError();
    return QString::fromUtf8(m_programLog);
}

bool TestFaults::doneShown()
{
    if (m_mode == Mode::InProcess)
        return mainWindow->progressBar()->format() == doneText;
    return logText().contains("SM_B: /sig_FwMatches");
}

QString TestFaults::diagnosis()
{
    QStringList calls;
    for (const QString& operation : operations)
        calls << QStringLiteral("%1 %2").arg(operation).arg(m_standIn ? m_standIn->count(operation) : -1);
    QString text = QStringLiteral("state %1, entered %2, tool calls: %3")
                       .arg(currentLabel(), m_entered.join(' '), calls.join(", "));
    if (m_mode != Mode::InProcess)
        text += QStringLiteral("\nlog ends with:\n") + logText().right(3000);
    return text;
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
