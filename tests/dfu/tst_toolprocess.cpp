// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ToolProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The class's test hook: waits by looking every few milliseconds, as on kernels without pidfd.
class ToolProcessTestHook
{
public:
    static void usePidfd(ToolProcess& process, bool pidfd) { process.m_lookEveryFewMs = !pidfd; }
};

// The process class behind runTool, driven directly so that both ways of noticing the end of a run
// (a pidfd, and looking every few milliseconds where the kernel has none) are covered.
class TestToolProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString writeScript(const QByteArray& body, QFile::Permissions extra = QFile::ExeOwner)
    {
        const QString path = m_dir.filePath("tool");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | extra);
        return path;
    }

    static void addBothWays(const char* name, const QByteArray& body, QProcess::ExitStatus status, int code,
        const QByteArray& output, const QByteArray& errorOutput = QByteArray())
    {
        for (const bool pidfd : { true, false }) {
            QTest::addRow("%s, %s", name, pidfd ? "pidfd" : "polling")
                << pidfd << body << int(status) << code << output << errorOutput;
        }
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void runsToTheEnd_data()
    {
        QTest::addColumn<bool>("pidfd");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errorOutput");
        addBothWays(
            "exit code", "printf 'out'; echo 'err' >&2; exit 74", QProcess::NormalExit, 74, "out", "err\n");
        // dfu-util's own words about a boot-loader it may not open come on the error channel only.
        addBothWays("error channel only, exit code 0", "echo 'dfu-util: Cannot open DFU device' >&2",
            QProcess::NormalExit, 0, "", "dfu-util: Cannot open DFU device\n");
        addBothWays(
            "killed by a signal", "printf 'partial'; kill -KILL $$", QProcess::CrashExit, 9, "partial");
        // More than a pipe holds on both channels: neither may block the tool.
        addBothWays("large output, and as much on the error channel",
            "head -c 300000 /dev/zero | tr '\\000' o; head -c 300000 /dev/zero | tr '\\000' e >&2",
            QProcess::NormalExit, 0, QByteArray(300000, 'o'), QByteArray(300000, 'e'));
        // The input is empty: a tool that reads it is not left waiting for more.
        addBothWays("reads its input", "cat; printf 'done'", QProcess::NormalExit, 0, "done");
        // A descendant that keeps the output open must not hold up the end of the run.
        addBothWays(
            "descendant keeps the output open", "sleep 20 & printf 'done'", QProcess::NormalExit, 0, "done");
        // A download must outlive the program that started it: writes after the reader has gone fail
        // instead of killing the tool (here the reader is a pipe inside the script, which the tool
        // treats no differently from the program's own).
        addBothWays("writes after its reader has gone",
            "exec 3>&1; { sleep 0.2; echo x; echo x; printf 'survived' >&3; } 2>/dev/null | true",
            QProcess::NormalExit, 0, "survived");
        // Ctrl+C in a terminal signals the terminal's foreground process group, which must not hold
        // the tool.
        addBothWays("runs in a process group of its own",
            "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && printf 'own group'", QProcess::NormalExit, 0,
            "own group");
    }

    void runsToTheEnd()
    {
        QFETCH(bool, pidfd);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errorOutput);
        ToolProcess process;
        ToolProcessTestHook::usePidfd(process, pidfd);
        QVERIFY2(process.start(writeScript(body), {}), qPrintable(process.errorString()));
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(int(process.exitStatus()), status);
        QCOMPARE(process.exitCode(), code);
        QCOMPARE(process.readAllStandardOutput(), output);
        QCOMPARE(process.readAllStandardOutput(), QByteArray()); // handed over once
        QCOMPARE(process.readAllStandardError(), errorOutput);
    }

    // The callback hears each piece while the tool still runs: here the tool goes on only once the
    // callback has answered its first piece (by creating a file), so a callback that is only called at
    // the end leaves the run hanging.
    void outputIsHeardAsItArrives_data()
    {
        QTest::addColumn<bool>("pidfd");
        QTest::newRow("pidfd") << true;
        QTest::newRow("polling") << false;
    }

    void outputIsHeardAsItArrives()
    {
        QFETCH(bool, pidfd);
        const QString go = m_dir.filePath(QStringLiteral("go"));
        QFile::remove(go);
        ToolProcess process;
        ToolProcessTestHook::usePidfd(process, pidfd);
        QByteArray heard;
        int pieces = 0;
        process.setOutputCallback([&](const QByteArray& piece) {
            heard += piece;
            ++pieces;
            if (heard.startsWith("\rErase") && !QFile::exists(go)) {
                QFile file(go);
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        });
        const QByteArray body = "printf '\\rErase 0%%'; while [ ! -e '" + QFile::encodeName(go)
            + "' ]; do sleep 0.01; done; printf '\\rErase 100%%\\n'";
        QVERIFY(process.start(writeScript(body), {}));
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(heard, QByteArray("\rErase 0%\rErase 100%\n"));
        QVERIFY(pieces >= 2);
        // The pieces still make up the whole output.
        QCOMPARE(process.readAllStandardOutput(), heard);
    }

    void argumentsArriveUnchanged()
    {
        ToolProcess process;
        const QStringList arguments { "-s", "0x08000000:leave", "two words", "$HOME", "ü", "" };
        QVERIFY(process.start(writeScript("for a in \"$@\"; do printf '[%s]' \"$a\"; done"), arguments));
        QVERIFY(process.waitForFinished(-1));
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
            QStringLiteral("[-s][0x08000000:leave][two words][$HOME][ü][]"));
    }

    void timeOutLeavesTheRunGoing_data()
    {
        QTest::addColumn<bool>("pidfd");
        QTest::newRow("pidfd") << true;
        QTest::newRow("polling") << false;
    }

    void timeOutLeavesTheRunGoing()
    {
        QFETCH(bool, pidfd);
        ToolProcess process;
        ToolProcessTestHook::usePidfd(process, pidfd);
        QVERIFY(process.start(writeScript("printf 'early '; sleep 1; printf 'late'; exit 3"), {}));
        QVERIFY(!process.waitForFinished(200));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.readAllStandardOutput(), QByteArray("early "));
        QVERIFY(process.waitForFinished(-1));
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(process.readAllStandardOutput(), QByteArray("late"));
    }

    // A hung query is ended together with what it started, which would otherwise hold the device.
    void killEndsTheRunWithItsChildren_data()
    {
        QTest::addColumn<bool>("pidfd");
        QTest::newRow("pidfd") << true;
        QTest::newRow("polling") << false;
    }

    void killEndsTheRunWithItsChildren()
    {
        QFETCH(bool, pidfd);
        const QString childFile = m_dir.filePath(QStringLiteral("child"));
        QFile::remove(childFile);
        ToolProcess process;
        ToolProcessTestHook::usePidfd(process, pidfd);
        const QByteArray child = QFile::encodeName(childFile);
        QVERIFY(process.start(writeScript("sleep 30 & echo $! > '" + child + ".new'; mv '" + child + ".new' '"
                                  + child + "'; wait"),
            {}));
        QTRY_VERIFY(QFile::exists(childFile));
        QVERIFY(process.processId() != 0);
        process.kill();
        QCOMPARE(process.processId(), qint64(0));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(process.exitCode(), SIGKILL);

        QFile pidFile(childFile);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const QString stat
            = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pidFile.readAll().trimmed()));
        // Gone, or a zombie that no one has reaped yet.
        const auto alive = [&stat] {
            QFile file(stat);
            return file.open(QIODevice::ReadOnly) && !file.readAll().contains(") Z ");
        };
        QTRY_VERIFY(!alive());
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << m_dir.filePath("missing") << qt_error_string(ENOENT);
        QTest::newRow("not executable") << writeScript("exit 0", {}) << qt_error_string(EACCES);
        QTest::newRow("not on PATH") << "lumetra-no-such-tool" << qt_error_string(ENOENT);
    }

    void startFailures()
    {
        QFETCH(QString, program);
        QFETCH(QString, reason);
        ToolProcess process;
        QVERIFY(!process.start(program, {}));
        QCOMPARE(process.errorString(), QStringLiteral("Process failed to start: ") + reason);
        QVERIFY(!process.waitForFinished(0));
    }

    void destroyingARunningProcessEndsIt()
    {
        const QString marker = m_dir.filePath("still-running");
        {
            ToolProcess process;
            QVERIFY(process.start(writeScript("sleep 1; touch '" + marker.toUtf8() + "'"), {}));
        }
        QTest::qWait(1500);
        QVERIFY(!QFile::exists(marker));
    }
};

QTEST_GUILESS_MAIN(TestToolProcess)
#include "tst_toolprocess.moc"
