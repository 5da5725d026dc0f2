// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramLink.h"
#include "TestPaths.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Runs the real program in simulator mode and reads its log from standard error.
class TestProgram : public QObject
{
    Q_OBJECT

private:
    // Appends standard error to collected until text occurs in it. The search covers everything
    // gathered so far, so a text split between two reads is still found. Returns false when the
    // time is up or the program has ended; collected then still holds the log for the failure
    // message.
    static bool waitForText(QProcess& program, QByteArray& collected, const QByteArray& text, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!collected.contains(text)) {
            if (timer.elapsed() > timeoutMs || program.state() == QProcess::NotRunning)
                return false;
            // Waits on the current read channel, standard output by default, while standard error
            // is buffered alongside. The short wait lets the loop look at the time and the
            // program's state again.
            program.waitForReadyRead(100);
            collected += program.readAllStandardError();
        }
        return true;
    }

    // Each text must appear after the one before it.
    static void verifyOrder(const QByteArray& log, const QList<QByteArray>& texts)
    {
        int from = 0;
        for (const QByteArray& text : texts) {
            const int at = log.indexOf(text, from);
            // A failure here leaves only this helper; the calling test is marked as failed but
            // carries on.
            QVERIFY2(at >= 0, text.constData());
            // Continues behind the match, so a text listed twice must occur twice: for "a b a" the
            // searches start at 0, 1 and 3.
            from = at + text.size();
        }
    }

private slots:
    // Also with the window system's own options among the switches: they are the toolkit's, not errors.
    void startsUpshutsDownOnSigtermAndLeavesNoFiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; xcb runs without a display
        QTest::newRow("simulator, -l") << QStringList { "-s", "-l" } << "offscreen";
        // The platform on the command line has to prevail over xcb in the environment, which could
        // not start without a display.
        QTest::newRow("the window system's options beside the switches, no display")
            << QStringList { "-platform", "offscreen", "-s", "--reverse", "-l" } << "xcb";
    }

    void startsUpshutsDownOnSigtermAndLeavesNoFiles()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QTemporaryDir tmp;
        QTemporaryDir simState;
        // Declared after the two folders above, so an early return destroys it, and with it ends
        // the process, before they are removed.
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path());
        QTemporaryDir runtime;
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", platform);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("LUMETRA_SIMULATOR_STATE", simState.path());
        program.setProcessEnvironment(env);
        // Its own program file: the one-copy lock is named after it.
        const ProgramLink link(QString::fromUtf8(lumetraProgram));
        QVERIFY(link.isValid());
        program.start(link.path(), arguments);
        QVERIFY(program.waitForStarted());

        QByteArray log;
        QVERIFY2(waitForText(program, log, "Device connected with:", 30000), log.constData());
        // Shows that the working folder exists during the run; otherwise its absence at the end
        // would prove nothing.
        QVERIFY(!QDir(tmp.path()).entryList({ "upgrade_*" }, QDir::Dirs).isEmpty());

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        // waitForText() stopped reading at its text, so the shutdown messages are fetched here,
        // once the program has ended.
        log += program.readAllStandardError();
        // A process killed by the signal itself would count as crashed; a normal exit shows that
        // SIGTERM was handled.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // SIGTERM is 15, so this is 143, the value the log also gives for app.exec().
        QCOMPARE(program.exitCode(), 128 + SIGTERM);

        // Other lines may stand between these, but their order is fixed from start-up to shutdown.
        verifyOrder(log,
            {
                "Info: Will use simulator (i.e. option 'use_simulator). ((null):0, (null))\n",
                "Info: Compiled for platform (OS): Linux with 'DEBUG' not defined ((null):0, (null))\n",
                "Debug: Extracted  \"firmware.dfu\"",
                "Debug: Extracted  \"firmware.bin\"",
                "Debug: Extracted  \"dfu-util\"",
                "Debug: Changing file permissions to make it executable:",
                "Result of execution test: status was ok and output: \"as expected\"",
                "Info: Desired (embedded) FW info:\n  Type: ProductInfo: FENN (36)\n  Name: Lumetra M4 "
                "firmware\n  Rev.: 2.1.0\n",
                "SM_A: Adding connections to show debug output (state transitions)",
                "SM_B: Add connections to show emitted signals",
                "Info: Starting sm_A ((null):0, (null))\n",
                "Info: app.exec() returns:  143 ((null):0, (null))\n",
                "Info: Waiting 2 s before deleting objects ((null):0, (null))\n",
            });
        // The option line comes before the handler exists, so it is not in the log window's output form.
        QVERIFY(!log.contains("Debug: Initial value of 'simulator::use'"));
        QVERIFY(QDir(tmp.path()).entryList({ "upgrade_*" }, QDir::Dirs).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
