// SPDX-License-Identifier: GPL-3.0-or-later
// What users and the system do in the middle of an upgrade, against the emulated boot-loader and the
// real dfu-util. The program runs as a process of its own, in a process group of its own as when it
// is started from a terminal; a driver build of it clicks the install button as a user would (see
// upgrade_driver.cpp). Whatever happens to the program while its download runs, the device must end
// with the whole image; a second copy must leave the first one alone.
#include "EmulatorLayout.h"
#include "EmulatorState.h"
#include "ProgramLink.h"
#include "TestPaths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <map>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr int flowTimeoutMs = 60000;
// Long enough a download (24 blocks of the demo image) to be caught half way.
const QString slowWrite = QStringLiteral("slow-write 200");

QByteArray m4Otp()
{
    QByteArray otp(528, '\xFF');
    otp.replace(0, 16, QByteArray::fromHex("1147230124FFFFFF0000000000000000"));
    return otp;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A program started from a terminal leads a process group of its own; Ctrl+C signals all of it.
class ProgramProcess : public QProcess
{
public:
    QByteArray log;

    // Everything written to standard error so far contains `text`.
    bool logged(const QByteArray& text)
    {
        log += readAllStandardError();
        return log.contains(text);
    }
    // Each text appears after the one before it.
    bool loggedInOrder(const QList<QByteArray>& texts)
    {
        log += readAllStandardError();
        int from = 0;
        for (const QByteArray& text : texts) {
            from = log.indexOf(text, from);
            if (from < 0)
                return false;
            from += text.size();
        }
        return true;
    }

protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

} // namespace

class TestInterruptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void interruptedDownloadEndsWithTheWholeImage_data();
    void interruptedDownloadEndsWithTheWholeImage();
    void secondCopyEndsAndLeavesTheFirstAlone();
    void lockOfAKilledCopyDoesNotBlock();
    void damagedEmbeddedImageIsNeverWritten();
    void closeWithoutTheBoardLeavesItsLastWordInView();
    void hungReadBackDoesNotOutliveTheWindow_data();
    void hungReadBackDoesNotOutliveTheWindow();
    void fullDiskIsTheComputersProblem_data();
    void fullDiskIsTheComputersProblem();

private:
    // `environment`: more variables for the program; `smallDisk`: its temporary folder is a tmpfs of its
    // own (in a mount namespace of its own), which the test can fill through fillSmallDisk.
    std::unique_ptr<ProgramProcess> launch(const QString& program, const QByteArray& action = {},
        bool runtimeFolder = true, const QStringList& environment = {}, bool smallDisk = false);
    // Leaves `free` bytes of the program's small disk free; a negative value frees the whole disk again.
    bool fillSmallDisk(const ProgramProcess& program, qint64 free);
    void plugIn();
    bool downloadUnderWay() const;
    static void end(ProgramProcess& program);

    std::unique_ptr<QTemporaryDir> m_stateDir;
    std::unique_ptr<QTemporaryDir> m_runDir; // TMPDIR and XDG_RUNTIME_DIR of the programs
    std::unique_ptr<EmulatorState> m_emulator;
    std::vector<std::unique_ptr<ProgramProcess>> m_programs;
    // The programs under paths of this test's own: the one-copy lock is named after the program file.
    std::map<QString, std::unique_ptr<ProgramLink>> m_programFiles;
    QByteArray m_image;
    QByteArray m_oldImage;
    QString m_device;
    int m_devices = 0;
};

void TestInterruptions::initTestCase()
{
    if (!QFileInfo(EmulatorState::dfuUtil()).isExecutable())
        QSKIP("dfu-util is not installed");
    m_image = readFile(QString::fromUtf8(lumetraEmbeddedFirmwareBin));
    QVERIFY(m_image.size() > 16 * 2048);
    QTemporaryDir dir;
    const QString oldImagePath = dir.filePath("old.bin");
    QCOMPARE(QProcess::execute(QStringLiteral(LUMETRA_MAKE_DEMO_FIRMWARE), { oldImagePath, "2.0.0" }), 0);
    m_oldImage = readFile(oldImagePath);
    QVERIFY(!m_oldImage.isEmpty());
}

void TestInterruptions::init()
{
    m_stateDir = std::make_unique<QTemporaryDir>();
    m_runDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stateDir->isValid() && m_runDir->isValid());
    m_emulator = std::make_unique<EmulatorState>(m_stateDir->path());
}

void TestInterruptions::cleanup()
{
    for (const auto& program : m_programs) {
        if (program->state() != QProcess::NotRunning) {
            ::kill(pid_t(program->processId()), SIGKILL);
            program->waitForFinished();
        }
        if (QTest::currentTestFailed())
            qWarning().noquote() << "log ends with:\n" + QString::fromUtf8(program->log.right(4000));
    }
    m_programs.clear();
    m_programFiles.clear();
    // A download the test left running (its program killed) is over once the device has left.
    if (!m_device.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(m_emulator->hasLeft(m_device) || !downloadUnderWay(), flowTimeoutMs);
    m_emulator.reset();
    m_stateDir.reset();
    m_runDir.reset();
    m_device.clear();
}

std::unique_ptr<ProgramProcess> TestInterruptions::launch(const QString& program, const QByteArray& action,
    bool runtimeFolder, const QStringList& variables, bool smallDisk)
{
    auto process = std::make_unique<ProgramProcess>();
    std::unique_ptr<ProgramLink>& file = m_programFiles[program];
    if (!file)
        file = std::make_unique<ProgramLink>(program);
    QProcessEnvironment environment = m_emulator->environment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TMPDIR", m_runDir->path());
    if (runtimeFolder)
        environment.insert("XDG_RUNTIME_DIR", m_runDir->path());
    else
        environment.remove("XDG_RUNTIME_DIR");
    environment.insert("LUMETRA_DRIVER_ACTION", QString::fromLatin1(action));
    for (const QString& variable : variables)
        environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    const QString path = file->isValid() ? file->path() : program;
    if (smallDisk) {
        // A user and mount namespace of its own, so that no root-only mount is needed; the program
        // keeps the process id that unshare and the shell had.
        process->start(QStringLiteral("unshare"),
            { "-Urm", "sh", "-c", "mount -t tmpfs -o size=8m lumetra-test \"$TMPDIR\" && exec \"$0\" -l",
                path });
    } else {
        process->start(path, { "-l" });
    }
    process->waitForStarted();
    return process;
}

bool TestInterruptions::fillSmallDisk(const ProgramProcess& program, qint64 free)
{
    // The program's mount namespace, seen through its root.
    const QString disk = QStringLiteral("/proc/%1/root%2").arg(program.processId()).arg(m_runDir->path());
    QFile filler(disk + QStringLiteral("/filler"));
    if (free < 0)
        return filler.remove();
    // statvfs on the path itself: QStorageInfo would look the path up in this process's mount table.
    struct statvfs storage = {};
    if (::statvfs(QFile::encodeName(disk).constData(), &storage) != 0
        || qint64(storage.f_blocks) * qint64(storage.f_frsize) > 64 * 1024 * 1024)
        return false; // not the small disk
    if (!filler.open(QIODevice::Append))
        return false;
    // Written, not a hole: a sparse file would take no room.
    const QByteArray block(4096, '\0');
    for (qint64 left = qint64(storage.f_bavail) * qint64(storage.f_frsize) - free; left > 0;
         left -= block.size()) {
        if (filler.write(block.constData(), qMin<qint64>(left, block.size())) < 0)
            return false;
    }
    return filler.flush();
}

void TestInterruptions::plugIn()
{
    m_device = QStringLiteral("32763650%1").arg(++m_devices, 4, 16, QLatin1Char('0')).toUpper();
    m_emulator->addDevice(m_device, m_device);
    m_emulator->setOtp(m_device, m4Otp());
    m_emulator->setFlash(m_device, m_oldImage);
    m_emulator->setReappearMs(m_device, 300);
    m_emulator->addFault(m_device, slowWrite);
}

bool TestInterruptions::downloadUnderWay() const
{
    // Erased, and not yet all written.
    const QByteArray flash = m_emulator->flash(m_device, m_image.size());
    return flash != m_oldImage && flash != m_image;
}

void TestInterruptions::end(ProgramProcess& program)
{
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(flowTimeoutMs));
}

void TestInterruptions::interruptedDownloadEndsWithTheWholeImage_data()
{
    QTest::addColumn<QByteArray>("interruption");
    QTest::addColumn<QList<QByteArray>>("logged");

    // Ctrl+C in the terminal: every process of the terminal's foreground group gets SIGINT.
    QTest::newRow("SIGINT to the whole process group")
        << QByteArray("sigint") << QList<QByteArray> { "app.exec() returns", "Waiting 2 s before deleting" };
    // The program gone (killed, crashed, logged out): the tool finishes on its own.
    QTest::newRow("SIGKILL of the program") << QByteArray("sigkill") << QList<QByteArray>();
    // The window closes only after the result has been shown.
    QTest::newRow("main window closed") << QByteArray("close")
                                        << QList<QByteArray> { "Close requested during the upgrade",
                                               "SM_B: /sig_FwMatches", "app.exec() returns" };
    // Polling stops only after the result has been shown.
    QTest::newRow("Escape pressed") << QByteArray("escape")
                                    << QList<QByteArray> { "Stop requested during the upgrade",
                                           "SM_B: /sig_FwMatches", "Trying to stop sm_A" };
}

void TestInterruptions::interruptedDownloadEndsWithTheWholeImage()
{
    QFETCH(QByteArray, interruption);
    QFETCH(QList<QByteArray>, logged);

    plugIn();
    const bool byUser = interruption == "close" || interruption == "escape";
    m_programs.push_back(
        launch(QStringLiteral(LUMETRA_UPGRADE_DRIVER), byUser ? interruption : QByteArray()));
    ProgramProcess& program = *m_programs.back();
    QTRY_VERIFY_WITH_TIMEOUT(program.logged("SM_A: /sig_FwDownloading"), flowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(downloadUnderWay(), flowTimeoutMs);

    if (interruption == "sigint") {
        QCOMPARE(::kill(-pid_t(program.processId()), SIGINT), 0);
        QVERIFY(program.waitForFinished(flowTimeoutMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // The program waited for the tool, which was not interrupted.
        QCOMPARE(m_emulator->flash(m_device, m_image.size()), m_image);
    } else if (interruption == "sigkill") {
        QCOMPARE(::kill(pid_t(program.processId()), SIGKILL), 0);
        QVERIFY(program.waitForFinished(flowTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(m_emulator->hasLeft(m_device), flowTimeoutMs);
    } else if (interruption == "close") {
        // The program ends by itself once the result is known.
        QVERIFY(program.waitForFinished(flowTimeoutMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(program.logged("Trying to stop sm_A"), flowTimeoutMs);
    }
    QCOMPARE(m_emulator->flash(m_device, m_image.size()), m_image);
    QVERIFY2(program.loggedInOrder(logged), program.log.right(3000).constData());
    QVERIFY(!program.logged("Exit with"));
    if (program.state() != QProcess::NotRunning)
        end(program);
}

void TestInterruptions::secondCopyEndsAndLeavesTheFirstAlone()
{
    plugIn();
    m_programs.push_back(launch(QStringLiteral(LUMETRA_UPGRADE_DRIVER)));
    ProgramProcess& first = *m_programs.back();
    QTRY_VERIFY_WITH_TIMEOUT(first.logged("SM_A: /sig_FwDownloading"), flowTimeoutMs);

    // The same program file, as a user would start it again (here without a runtime folder).
    m_programs.push_back(launch(QStringLiteral(LUMETRA_UPGRADE_DRIVER), {}, false));
    ProgramProcess& second = *m_programs.back();
    QTRY_VERIFY_WITH_TIMEOUT(second.logged("is already running"), flowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        first.logged("Another copy was started: bringing the window to the front"), flowTimeoutMs);
    // Its message box waits for the user; a termination signal ends it as well.
    end(second);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(!second.logged("Will use real device"), second.log.constData());

    QTRY_VERIFY_WITH_TIMEOUT(first.logged("SM_B: /sig_FwMatches"), flowTimeoutMs);
    QCOMPARE(m_emulator->flash(m_device, m_image.size()), m_image);
    end(first);
}

void TestInterruptions::lockOfAKilledCopyDoesNotBlock()
{
    m_programs.push_back(launch(QString::fromUtf8(lumetraProgram)));
    ProgramProcess& killed = *m_programs.back();
    QTRY_VERIFY_WITH_TIMEOUT(killed.logged("Starting sm_A"), flowTimeoutMs);
    QCOMPARE(::kill(pid_t(killed.processId()), SIGKILL), 0);
    QVERIFY(killed.waitForFinished(flowTimeoutMs));

    m_programs.push_back(launch(QString::fromUtf8(lumetraProgram)));
    ProgramProcess& next = *m_programs.back();
    QTRY_VERIFY_WITH_TIMEOUT(next.logged("Starting sm_A"), flowTimeoutMs);
    QVERIFY(!next.logged("is already running"));
    end(next);
}

// One byte of the image inside the program file changed (a damaged download or disk): the program
// says so at start, and no click ever writes the device.
void TestInterruptions::damagedEmbeddedImageIsNeverWritten()
{
    QByteArray program = readFile(QStringLiteral(LUMETRA_UPGRADE_DRIVER));
    const QByteArray dfuFile = readFile(QString::fromUtf8(lumetraEmbeddedFirmwareDfu));
    // The raw image, not its copy inside the DfuSe file.
    const int dfuAt = program.indexOf(dfuFile);
    int imageAt = -1;
    for (int from = 0; (from = program.indexOf(m_image, from)) >= 0; from += m_image.size()) {
        if (dfuAt < 0 || from < dfuAt || from >= dfuAt + dfuFile.size())
            imageAt = from;
    }
    QVERIFY2(imageAt >= 0, "the image is not stored as it is in the program file");
    const int flippedAt = imageAt + m_image.size() / 2;
    program[flippedAt] = char(program.at(flippedAt) ^ 0x01);
    const QString damaged = m_runDir->filePath("lumetra_upgrade_driver");
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(program) == program.size());
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));

    plugIn();
    m_programs.push_back(launch(damaged));
    ProgramProcess& copy = *m_programs.back();
    QTRY_VERIFY_WITH_TIMEOUT(copy.logged("The embedded firmware image is damaged"), flowTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(copy.logged("SM_A: /sig_DevConn"), flowTimeoutMs);
    // Whether the window offers the install or not: a click writes nothing.
    QTest::qWait(2000);
    // A click goes nowhere: the window or, behind it, the transfer itself refuses the damaged image.
    if (copy.logged("Driver: clicking the install button"))
        QTest::qWait(3000);
    QVERIFY2(!copy.logged("0x08000000:leave"), copy.log.constData());
    QCOMPARE(m_emulator->flash(m_device, m_oldImage.size()), m_oldImage);
    end(copy);
}

// The window is closed during the download and the board never comes back: once the close stops
// waiting for it, the window says that the board was installed but not checked, long enough to read.
void TestInterruptions::closeWithoutTheBoardLeavesItsLastWordInView()
{
    plugIn();
    m_emulator->setReappearMs(m_device, 600000);
    m_programs.push_back(launch(QStringLiteral(LUMETRA_UPGRADE_DRIVER), "close", true,
        { QStringLiteral("LUMETRA_DRIVER_RETURN_TIMEOUT_MS=2000") }));
    ProgramProcess& program = *m_programs.back();
    const QByteArray lastWord = "Window shows StatusPresenter::Situation::ClosingUnchecked";
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(lastWord), flowTimeoutMs);
    QElapsedTimer inView;
    inView.start();
    QVERIFY(program.waitForFinished(flowTimeoutMs));
    QVERIFY2(inView.elapsed() >= 3000, qPrintable(QString::number(inView.elapsed())));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(program.loggedInOrder({ "Close requested during the upgrade", lastWord, "app.exec() returns" }),
        program.log.right(3000).constData());
    QCOMPARE(m_emulator->flash(m_device, m_image.size()), m_image);
}

// A read-back only reads: one that hangs never keeps the program alive after its window.
void TestInterruptions::hungReadBackDoesNotOutliveTheWindow_data()
{
    QTest::addColumn<bool>("installs");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<int>("toolTimeoutMs");
    QTest::addColumn<int>("endsWithinMs"); // from the close, or from the moment the read-back hangs
    QTest::addColumn<QList<QByteArray>>("logged");
    QTest::addColumn<int>("exitCode");

    // A board that already carries the image is checked without a download; nothing waits for that
    // check, and the shutdown ends it at once instead of at the tool's time-out.
    QTest::newRow("window closed during the check of a current board")
        << false << QByteArray("close-at-check") << 30000 << 10000
        << QList<QByteArray> { "Driver: closing the window", "app.exec() returns" } << 0;
    // The first signal waits for the running tool, the second ends the read-back at once.
    QTest::newRow("SIGTERM twice during the check of a current board")
        << false << QByteArray() << 30000 << 10000
        << QList<QByteArray> { "app.exec() returns", "SM_A: Waiting in dtor" } << 128 + SIGTERM;
    // The written board's check is waited for until the tool's time-out ends it; the window then shows
    // that the check was not done, for the 3 s a result stays in view.
    QTest::newRow("window closed during the download, the check hangs")
        << true << QByteArray("close") << 4000 << 4000 + 3000 + 2000 + 5000
        << QList<QByteArray> { "Close requested during the upgrade",
               "Window shows StatusPresenter::Situation::CheckCouldNotRun", "app.exec() returns" }
        << 0;
}

void TestInterruptions::hungReadBackDoesNotOutliveTheWindow()
{
    QFETCH(bool, installs);
    QFETCH(QByteArray, action);
    QFETCH(int, toolTimeoutMs);
    QFETCH(int, endsWithinMs);
    QFETCH(QList<QByteArray>, logged);
    QFETCH(int, exitCode);

    plugIn();
    m_emulator->addFault(m_device, QStringLiteral("hang upload 0x08004000"));
    if (!installs)
        m_emulator->setFlash(m_device, m_image);
    m_programs.push_back(launch(QStringLiteral(LUMETRA_UPGRADE_DRIVER), action, true,
        { QStringLiteral("LUMETRA_DRIVER_TOOL_TIMEOUT_MS=%1").arg(toolTimeoutMs) }));
    ProgramProcess& program = *m_programs.back();
    // The driver closes the window as the read-back runs, whether or not it has reached the place
    // where it hangs; otherwise the test acts once it hangs.
    if (action == "close-at-check") {
        QTRY_VERIFY_WITH_TIMEOUT(program.logged("Driver: closing the window"), flowTimeoutMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(m_emulator->path(m_device, emulator::hungFile)), flowTimeoutMs);
        if (action.isEmpty()) {
            QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
            QTRY_VERIFY_WITH_TIMEOUT(program.logged("SM_A: Waiting in dtor"), flowTimeoutMs);
            QCOMPARE(program.state(), QProcess::Running);
            QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        }
    }
    QElapsedTimer since;
    since.start();

    // A hung read-back used to hold the program for its time-out and ten minutes more.
    QVERIFY(program.waitForFinished(flowTimeoutMs));
    QVERIFY2(since.elapsed() < endsWithinMs, qPrintable(QString::number(since.elapsed())));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QVERIFY2(program.loggedInOrder(logged), program.log.right(3000).constData());
    if (installs)
        QCOMPARE(m_emulator->flash(m_device, m_image.size()), m_image);
}

// The program's temporary folder is a small disk of its own that the test fills: what is read from the
// board cannot be kept there. The window blames the computer, nothing is written for it, and once space
// is freed and the board reconnected it is read (and checked) again.
void TestInterruptions::fullDiskIsTheComputersProblem_data()
{
    QTest::addColumn<bool>("installs");
    QTest::addColumn<qint64>("freeBytes");

    // The identification's two records do not fit.
    QTest::newRow("no room for the identification") << false << qint64(4096);
    // Room for the identification, none for the read-back of the written board.
    QTest::newRow("no room for the read-back") << true << qint64(40 * 1024);
}

void TestInterruptions::fullDiskIsTheComputersProblem()
{
    QFETCH(bool, installs);
    QFETCH(qint64, freeBytes);
    // The arguments of the upload that must not start.
    const QByteArray notRun
        = installs ? "0x08000000:" + QByteArray::number(m_image.size()) : "0x1FFF7800:512";
    if (QProcess::execute(QStringLiteral("unshare"), { "-Urm", "true" }) != 0)
        QSKIP("no user and mount namespaces here: a disk of the test's own cannot be made");

    m_programs.push_back(launch(QStringLiteral(LUMETRA_UPGRADE_DRIVER), {}, true, {}, true));
    ProgramProcess& program = *m_programs.back();
    QTRY_VERIFY_WITH_TIMEOUT(program.logged("Starting sm_A"), flowTimeoutMs);
    QVERIFY(fillSmallDisk(program, freeBytes));
    plugIn();
    if (!installs)
        m_emulator->setFlash(m_device, m_image);
    const QByteArray diskFull = "Window shows StatusPresenter::Situation::DiskFull";
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(diskFull), flowTimeoutMs);
    QVERIFY2(program.logged("is full:"), program.log.right(3000).constData());
    // What could not be kept was not even read.
    QVERIFY2(!program.log.contains(notRun), program.log.right(3000).constData());

    // Space freed, the board reconnected: read and checked, without another download.
    QVERIFY(fillSmallDisk(program, -1));
    const int flowLeftTheBoard = program.log.count("SM_B: entered B1");
    m_emulator->setUnplugged(m_device, true);
    // Seen gone: the flow leaves the checked board. The board that failed its identification is listed
    // every 200 ms until it is seen gone; then nothing is listed while the bus shows no boot-loader.
    int runs = m_emulator->toolRuns();
    QElapsedTimer quiet;
    quiet.start();
    const auto seenGone = [&] {
        if (installs) {
            program.logged({});
            return program.log.count("SM_B: entered B1") > flowLeftTheBoard;
        }
        if (m_emulator->toolRuns() != runs) {
            runs = m_emulator->toolRuns();
            quiet.restart();
        }
        return quiet.elapsed() > 1500;
    };
    QTRY_VERIFY_WITH_TIMEOUT(seenGone(), flowTimeoutMs);
    m_emulator->setUnplugged(m_device, false);
    QTRY_VERIFY_WITH_TIMEOUT(program.logged("SM_B: /sig_FwMatches"), flowTimeoutMs);
    QCOMPARE(program.log.count("0x08000000:leave"), installs ? 1 : 0);
    QCOMPARE(m_emulator->flash(m_device, m_image.size()), m_image);
    QVERIFY(program.loggedInOrder({ diskFull,
        installs ? "Window shows StatusPresenter::Situation::Done"
                 : "Window shows StatusPresenter::Situation::AlreadyUpToDate" }));
    end(program);
}

QTEST_MAIN(TestInterruptions)
#include "tst_interruptions.moc"
