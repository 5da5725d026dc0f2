// SPDX-License-Identifier: GPL-3.0-or-later
// A download or a read-back holds off sleep through logind's inhibitor lock and gives it back when its
// run ends, however it ends. A private dbus-daemon, given as the system bus, carries a logind of the
// test's own; the transfers run against the dfu-util stand-in.
#include "DeviceBlocks.h"
#include "LogCapture.h"
#include "SelectedFakeDfuUtil.h"
#include "dfu/FirmwareImage.h"
#include "dfu/FirmwareTransfer.h"
#include "dfu/ToolRunner.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

// logind's Inhibit as far as the program uses it: each call is recorded and answered with one end of a
// socket pair; the other end stays here and reads the end of the stream once every copy of the end
// handed out is closed, which is how logind sees a lock released.
class LogindStandIn : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Request
    {
        QString what, who, why, mode;
    };

    ~LogindStandIn() override { forget(); }

    QList<Request> requests;
    bool answers = true; // false: a call is taken and never answered

    bool released(int request) const
    {
        pollfd ready { m_ends.at(size_t(request)), POLLIN, 0 };
        char byte;
        return ::poll(&ready, 1, 0) == 1 && ::recv(ready.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    void forget()
    {
        for (const int end : m_ends)
            ::close(end);
        m_ends.clear();
        requests.clear();
        answers = true;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(
        const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        requests.append({ what, who, why, mode });
        if (!answers) {
            setDelayedReply(true);
            return {};
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return {};
        m_ends.push_back(pair[0]);
        const QDBusUnixFileDescriptor handedOut(pair[1]); // a copy of its own
        ::close(pair[1]);
        return handedOut;
    }

private:
    std::vector<int> m_ends;
};

namespace {

const QString serial = QStringLiteral("3276376C3432");
const QString logindName = QStringLiteral("org.freedesktop.login1");
const QString standInBus = QStringLiteral("logind stand-in");

// The 1000-byte image stands in for the embedded one: the transfers are handed its digest.
QByteArray image1000Sha256()
{
    return QCryptographicHash::hash(image1000(), QCryptographicHash::Sha256);
}

// A board that already holds the image, so that a read-back compares equal; the image beside the tool.
bool prepare(SelectedFakeDfuUtil& tool)
{
    return tool.attachDevice(serial, QByteArray(512, char(0xFF)), image1000() + QByteArray(3096, char(0xFF)))
        && tool.write(QStringLiteral("firmware.bin"), image1000());
}

// "download" or "readback", as the stand-in names its operations.
TransferOutcome transfer(SelectedFakeDfuUtil& tool, const QString& operation)
{
    const QString image = tool.path(QStringLiteral("firmware.bin"));
    if (operation == QLatin1String("download"))
        return flashFirmware(tool.runner(), image, image1000Sha256(), {}, serial);
    return verifyFirmware(
        tool.runner(), image, image1000Sha256(), tool.path(QStringLiteral("uploaded_FW.bin")), {}, serial);
}

struct WaitForThread
{
    void operator()(QThread* thread) const
    {
        thread->wait();
        delete thread;
    }
};

// Runs `work` in a thread of its own, as the worker does, while this thread's event loop serves the
// stand-in; a check that fails meanwhile still waits for it.
std::unique_ptr<QThread, WaitForThread> startThread(std::function<void()> work)
{
    std::unique_ptr<QThread, WaitForThread> thread(QThread::create(std::move(work)));
    thread->start();
    return thread;
}

} // namespace

Q_DECLARE_METATYPE(TransferOutcome)

class TestSleepHold : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed (Debian package dbus-daemon): no bus for a logind stand-in");
        QVERIFY(m_busDir.isValid());
        // Any name may be owned, and fds pass (the default on a Unix socket); nothing is activated.
        const QString config = m_busDir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<busconfig>\n"
                                  "  <listen>unix:path=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(m_busDir.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        // Before anything in this process has asked for the system bus, which keeps the address it read
        // first; without the daemon's guid, so that a bus started again on the same socket is found.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_busDir.filePath("bus")));
        m_daemon.setProgram(daemon);
        m_daemon.setArguments({ "--config-file=" + config, "--nofork", "--print-address" });
        startBus();
    }

    // The stand-in bus with logind on it; again after a test that ended it.
    void init()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            startBus();
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(standInBus);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

    void cleanup() { m_logind.forget(); }

    // The lock is taken, as logind's "block" kind for sleep, while the tool runs, and given back when
    // the run ends; one log line each.
    void heldWhileTransferRuns_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("why");
        QTest::newRow("download") << "download"
                                  << "Firmware download in progress";
        QTest::newRow("read-back") << "readback"
                                   << "Firmware read-back in progress";
    }

    void heldWhileTransferRuns()
    {
        QFETCH(QString, operation);
        QFETCH(QString, why);
        SelectedFakeDfuUtil tool;
        QVERIFY(prepare(tool));
        tool.setFault(operation, QStringLiteral("hang"));
        LogCapture log;
        TransferOutcome outcome = TransferOutcome::ToolFailed;
        const auto thread = startThread([&] { outcome = transfer(tool, operation); });
        const auto endHang = qScopeGuard([&] { tool.clearFault(operation); }); // also after a failed check
        QTRY_VERIFY(tool.isHanging(operation));
        QCOMPARE(m_logind.requests.size(), 1);
        const LogindStandIn::Request request = m_logind.requests.first();
        QCOMPARE(request.what, QStringLiteral("sleep"));
        QCOMPARE(request.who, QCoreApplication::applicationName());
        QCOMPARE(request.why, why);
        QCOMPARE(request.mode, QStringLiteral("block"));
        QVERIFY(!m_logind.released(0));
        QCOMPARE(log.matching("Sleep").size(), 1);

        tool.clearFault(operation);
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 20000);
        QCOMPARE(outcome, TransferOutcome::Succeeded);
        QVERIFY(m_logind.released(0));
        QCOMPARE(log.matching("Sleep"),
            QStringList({ "Sleep is held off (logind inhibitor lock): \"" + why + '"',
                "Sleep is allowed again (logind inhibitor lock released)" }));
    }

    // However the run ends, the lock is given back by the time the transfer returns.
    void releasedWhenRunEnds_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<TransferOutcome>("outcome");
        const TransferOutcome failed = TransferOutcome::ToolFailed;
        QTest::newRow("download succeeds") << "download" << QString() << TransferOutcome::Succeeded;
        QTest::newRow("download fails") << "download"
                                        << "exit 3" << failed;
        QTest::newRow("download tool crashes") << "download"
                                               << "crash" << failed;
        QTest::newRow("download hangs and is ended") << "download"
                                                     << "hang" << failed;
        QTest::newRow("read-back equal") << "readback" << QString() << TransferOutcome::Succeeded;
        QTest::newRow("read-back fails") << "readback"
                                         << "exit 74" << failed;
        QTest::newRow("read-back tool crashes") << "readback"
                                                << "crash" << failed;
        QTest::newRow("read-back hangs and is ended") << "readback"
                                                      << "hang" << failed;
    }

    void releasedWhenRunEnds()
    {
        QFETCH(QString, operation);
        QFETCH(QString, fault);
        QFETCH(TransferOutcome, outcome);
        SelectedFakeDfuUtil tool;
        QVERIFY(prepare(tool));
        if (!fault.isEmpty())
            tool.setFault(operation, fault);
        // A hanging tool is ended soon.
        ToolSettings settings = tool.settings();
        settings.timeoutMs = 300;
        settings.transferGraceMs = 300;
        tool.runner().setSettings(settings);
        LogCapture quiet;
        TransferOutcome result = TransferOutcome::Succeeded;
        const auto thread = startThread([&] { result = transfer(tool, operation); });
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 20000);
        QCOMPARE(result, outcome);
        QCOMPARE(tool.callCount(), 1);
        QCOMPARE(m_logind.requests.size(), 1);
        QVERIFY(m_logind.released(0));
    }

    // The polling and the identification only read for a moment: no lock, twice a second, for them.
    void noHoldForQueries_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("version") << int(ToolCommand::Version) << QStringList();
        QTest::newRow("listing") << int(ToolCommand::ListDevices) << QStringList();
        QTest::newRow("OTP block") << int(ToolCommand::UploadOtp) << QStringList { "otp.bin" };
        QTest::newRow("information block") << int(ToolCommand::UploadFwInfo) << QStringList { "info.bin" };
    }

    void noHoldForQueries()
    {
        QFETCH(int, command);
        QFETCH(QStringList, arguments);
        SelectedFakeDfuUtil tool;
        QVERIFY(prepare(tool));
        for (QString& argument : arguments)
            argument = tool.path(argument);
        LogCapture quiet;
        const auto thread = startThread([&] { tool.runner().runTool(ToolCommand(command), arguments); });
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 20000);
        QCOMPARE(tool.callCount(), 1);
        QVERIFY(m_logind.requests.isEmpty());
    }

    // A system without logind, or whose logind does not answer, still installs, the latter after the
    // call's short time-out; the log says why sleep was not held off, in one line.
    void transferRunsWithoutLogind_data()
    {
        QTest::addColumn<bool>("silent"); // on the bus, but never answers; else not on the bus
        QTest::addColumn<QString>("why"); // a part of the bus's words
        QTest::newRow("no logind on the bus") << false << logindName;
        QTest::newRow("logind does not answer") << true << "Did not receive a reply";
    }

    void transferRunsWithoutLogind()
    {
        QFETCH(bool, silent);
        QFETCH(QString, why);
        QDBusConnection bus(standInBus);
        if (!silent)
            QVERIFY(bus.unregisterService(logindName));
        m_logind.answers = !silent;
        SelectedFakeDfuUtil tool;
        QVERIFY(prepare(tool));
        LogCapture log;
        TransferOutcome outcome = TransferOutcome::ToolFailed;
        const auto thread = startThread([&] { outcome = transfer(tool, QStringLiteral("download")); });
        // Well within the bus's own default of 25 s.
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 12000);
        QVERIFY(bus.registerService(logindName));
        QCOMPARE(outcome, TransferOutcome::Succeeded);
        QCOMPARE(tool.flash(serial).left(1000), image1000());
        const QStringList lines = log.matching("Sleep");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("Sleep is not held off: logind did not give a lock: \"")
                && lines.first().contains(why),
            qPrintable(lines.first()));
    }

    // The same without a system bus at all (the next test starts it again).
    void transferRunsWithoutBus()
    {
        QDBusConnection::disconnectFromBus(standInBus);
        m_daemon.kill();
        QVERIFY(m_daemon.waitForFinished());
        SelectedFakeDfuUtil tool;
        QVERIFY(prepare(tool));
        LogCapture log;
        QCOMPARE(transfer(tool, QStringLiteral("download")), TransferOutcome::Succeeded);
        QCOMPARE(tool.flash(serial).left(1000), image1000());
        const QStringList lines = log.matching("Sleep");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines.first().startsWith("Sleep is not held off: no system bus: \"Failed to connect to socket "),
            qPrintable(lines.first()));
    }

private:
    void startBus()
    {
        m_daemon.start();
        QVERIFY(m_daemon.waitForStarted());
        QTRY_VERIFY(m_daemon.canReadLine());
        const QByteArray address = m_daemon.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), standInBus);
        QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
        QVERIFY(bus.registerObject(
            QStringLiteral("/org/freedesktop/login1"), &m_logind, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(logindName));
    }

    QTemporaryDir m_busDir;
    QProcess m_daemon;
    LogindStandIn m_logind;
};

QTEST_GUILESS_MAIN(TestSleepHold)
#include "tst_sleephold.moc"
