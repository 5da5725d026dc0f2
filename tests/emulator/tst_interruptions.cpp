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

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <map>
#include <memory>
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

private:
    std::unique_ptr<ProgramProcess> launch(
        const QString& program, const QByteArray& action = {}, bool runtimeFolder = true);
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

std::unique_ptr<ProgramProcess> TestInterruptions::launch(
    const QString& program, const QByteArray& action, bool runtimeFolder)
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
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(file->isValid() ? file->path() : program, { "-l" });
    process->waitForStarted();
    return process;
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

QTEST_MAIN(TestInterruptions)
#include "tst_interruptions.moc"
