// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program's whole path under Wine: the driver build of the program (it clicks the install
// button as a user would, see upgrade_driver.cpp) carries a dfu-util.exe that is linked with the emulated
// boot-loader instead of libusb, so start-up unpacks it, the worker lists and identifies the board, the
// download and the read-back run, and the window ends in "Done." only with the image in the flash.
#include "DeviceBlocks.h"
#include "EmulatorState.h"
#include "TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int flowTimeoutMs = 60000;
constexpr quint8 m4Type = 36;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestWindowsUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void upgradeEndsInDoneWithTheImageInFlash_data();
    void upgradeEndsInDoneWithTheImageInFlash();

private:
    bool logged(const QByteArray& text);

    std::unique_ptr<QTemporaryDir> m_stateDir;
    std::unique_ptr<QTemporaryDir> m_runDir;
    std::unique_ptr<EmulatorState> m_emulator;
    std::unique_ptr<QProcess> m_program;
    QString m_logFile;
    QByteArray m_log;
};

void TestWindowsUpgrade::init()
{
    m_stateDir = std::make_unique<QTemporaryDir>();
    m_runDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stateDir->isValid() && m_runDir->isValid());
    m_emulator = std::make_unique<EmulatorState>(m_stateDir->path());
    m_log.clear();
}

void TestWindowsUpgrade::cleanup()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        // Closing the window ends the program in order (its working folder goes with it).
        m_program->terminate();
        if (!m_program->waitForFinished(30000)) {
            m_program->kill();
            m_program->waitForFinished();
        }
    }
    if (QTest::currentTestFailed())
        qWarning().noquote() << "log ends with:\n" + QString::fromUtf8(m_log.right(4000));
    m_program.reset();
    m_emulator.reset();
    m_stateDir.reset();
    m_runDir.reset();
}

bool TestWindowsUpgrade::logged(const QByteArray& text)
{
    m_log = readFile(m_logFile);
    return m_log.contains(text);
}

void TestWindowsUpgrade::upgradeEndsInDoneWithTheImageInFlash_data()
{
    QTest::addColumn<QByteArray>("onBoard");
    QTest::addColumn<QByteArray>("situation");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("userName"); // the user folder's name, which the temporary folder is in

    QTest::newRow("older firmware: installed, read back, Done")
        << firmwareImage(m4Type, "2.0.0") << QByteArray("StatusPresenter::Situation::Done") << true << "user";
    // A board that already carries the image is read back, not written, and is not "Done.".
    QTest::newRow("the same firmware: checked, already up to date")
        << readFile(QString::fromUtf8(lumetraEmbeddedFirmwareBin))
        << QByteArray("StatusPresenter::Situation::AlreadyUpToDate") << false << "user";
    // Names that the ANSI code page (1252) cannot spell: the tool still gets every file it needs.
    QTest::newRow("a user name outside the code page")
        << firmwareImage(m4Type, "2.0.0") << QByteArray("StatusPresenter::Situation::Done") << true
        << QStringLiteral("\u0141ukasz \u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u738b\u4f1f");
}

void TestWindowsUpgrade::upgradeEndsInDoneWithTheImageInFlash()
{
    QFETCH(QByteArray, onBoard);
    QFETCH(QByteArray, situation);
    QFETCH(bool, written);
    QFETCH(QString, userName);

    const QByteArray image = readFile(QString::fromUtf8(lumetraEmbeddedFirmwareBin));
    QVERIFY(image.size() > 16 * 2048);
    QVERIFY(!onBoard.isEmpty());
    const QString device = QStringLiteral("dev1");
    m_emulator->addDevice(device, QStringLiteral("3276365D3231"));
    m_emulator->setOtp(device, otpBlock(m4Type));
    m_emulator->setFlash(device, onBoard);
    m_emulator->setReappearMs(device, 300);

    QProcessEnvironment environment = m_emulator->environment();
    // The Windows platform plugin on Wine's display (the tests run under Xvfb).
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
    const QString userFolder = m_runDir->filePath(userName);
    const QString temporary = userFolder + QStringLiteral("/AppData/Local/Temp");
    QVERIFY(QDir().mkpath(temporary));
    environment.insert(QStringLiteral("USERPROFILE"), QDir::toNativeSeparators(userFolder));
    environment.insert(QStringLiteral("TMP"), QDir::toNativeSeparators(temporary));
    environment.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(temporary));
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(environment);
    m_program->setStandardOutputFile(QProcess::nullDevice());
    // A file, not a pipe: what the program wrote is there whatever becomes of the program.
    m_logFile = m_runDir->filePath(QStringLiteral("log.txt"));
    m_program->setStandardErrorFile(m_logFile);
    m_program->start(QStringLiteral(LUMETRA_UPGRADE_DRIVER), { QStringLiteral("-l") });
    QVERIFY2(m_program->waitForStarted(), qPrintable(m_program->errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(
        logged("Window shows " + situation) || m_program->state() == QProcess::NotRunning, flowTimeoutMs);
    QVERIFY2(logged("Window shows " + situation), m_log.right(3000).constData());
    QCOMPARE(logged("SM_A: /sig_FwDownloading"), written);
    // The tool that ran is the embedded one, unpacked by start-up: the emulator counted its runs.
    QVERIFY(m_emulator->toolRuns() > 0);
    QCOMPARE(m_emulator->flash(device, image.size()), image);
    QVERIFY(!logged("Situation::CheckDiffers"));
}

QTEST_GUILESS_MAIN(TestWindowsUpgrade)
#include "tst_windowsupgrade.moc"
