// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "dfu/Simulator.h"
#include "dfu/ToolRunner.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Writes an executable "dfu-util" stand-in with the given shell body into dir.
void writeTool(const QString& dir, const QByteArray& body)
{
    QFile file(dir + "/dfu-util");
    // Every test writes to the same path in the shared folder, so the script of the test before
    // has to be replaced whole; a leftover tail would be run as well.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body + "\n");
    // Closing writes out the buffered text before the tool is started, and Linux can refuse to
    // execute a file that is still open for writing.
    file.close();
    // The execute bit is added to the permissions the file already has. Without it the start
    // itself would fail, and a test would see exit code -1 for the wrong reason.
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
}

} // namespace

// Puts shell scripts in the place of dfu-util and checks what ToolRunner makes of them. A typical
// test writes a script, starts a LogCapture, runs one command and compares the ToolResult and the
// captured lines. The command table is shared by the whole program and a runner remembers that the
// program is ending, so init() renews both before every test and every data row.
class TestToolRunner : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // commandTable() gives access to the live table, and some tests rewrite its rows. This copy is
    // what init() puts back, and the simulator test also reads the unchanged arguments from it.
    QMap<ToolCommand, ToolInvocation> m_originalTable;
    // A runner of each test's own, with the stand-in's folder as its tool directory.
    std::unique_ptr<ToolRunner> m_runner;

    void setToolDirectory(const QString& directory)
    {
        // The settings are read, changed in one field and set again as a whole, so that time-outs
        // chosen earlier in a test are kept.
        ToolSettings settings = m_runner->settings();
        settings.directory = directory;
        m_runner->setSettings(settings);
    }

    // The first figure is how long a run may take before it counts as overdue, the second how much
    // longer a transfer may go on after that. With 300 and 1000 a hung download is ended after
    // about 1300 ms.
    void setTimeouts(int timeoutMs, int transferGraceMs)
    {
        ToolSettings settings = m_runner->settings();
        settings.timeoutMs = timeoutMs;
        settings.transferGraceMs = transferGraceMs;
        m_runner->setSettings(settings);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Has to be taken here, before the first init(), which already assigns this copy to the
        // live table. An empty copy would wipe out every row.
        m_originalTable = commandTable();
    }

    void init()
    {
        commandTable() = m_originalTable;
        ToolSettings settings;
        settings.directory = m_dir.path();
        // A new runner is needed for each row, not only for its settings: after endReadingRuns() a
        // runner refuses reading commands for good, which would fail the tests that follow.
        m_runner = std::make_unique<ToolRunner>(settings);
    }

    void commandTableRows_data()
    {
        // The commands travel as int, a type that Qt Test can store in a column without
        // ToolCommand being registered as a meta-type. The test functions cast them back.
        QTest::addColumn<int>("command");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("Version") << int(ToolCommand::Version) << QStringList { "-V" };
        QTest::newRow("ListDevices") << int(ToolCommand::ListDevices) << QStringList { "-d", "0483", "-l" };
        // Where a row has -U or -D, it is the last argument, because the caller's first extra
        // argument is the file name and must directly follow the option it belongs to.
        QTest::newRow("UploadOtp") << int(ToolCommand::UploadOtp)
                                   << QStringList { "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U" };
        QTest::newRow("UploadFwInfo")
            << int(ToolCommand::UploadFwInfo)
            << QStringList { "-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U" };
        // This row stops after the alternate setting. The address range and the transfer option
        // are not part of it and are left to the extra arguments of the run.
        QTest::newRow("UploadFirmware")
            << int(ToolCommand::UploadFirmware) << QStringList { "-d", "0483", "-a", "0" };
        QTest::newRow("DownloadFirmware")
            << int(ToolCommand::DownloadFirmware)
            << QStringList { "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D" };
        QTest::newRow("SetupSimulation") << int(ToolCommand::SetupSimulation) << QStringList();
    }

    void commandTableRows()
    {
        QFETCH(int, command);
        QFETCH(QStringList, arguments);
        // value() returns an empty invocation for a command that has no row and adds nothing to
        // the table. The program name is therefore what exposes a missing SetupSimulation row,
        // whose arguments are expected to be empty anyway.
        const ToolInvocation row = commandTable().value(static_cast<ToolCommand>(command));
        QCOMPARE(row.program, QStringLiteral("dfu-util"));
        QCOMPARE(row.arguments, arguments);
    }

    void argumentsAreCommandRowThenExtras()
    {
        // The bar after each argument makes the boundaries visible: a path split at its space
        // would come out as "/tmp/with|space/otp.bin|".
        writeTool(m_dir.path(), "for a in \"$@\"; do printf '%s|' \"$a\"; done");
        LogCapture log;
        const ToolResult result = m_runner->runTool(ToolCommand::UploadOtp, { "/tmp/with space/otp.bin" });
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("-d|0483|-a|2|-s|0x1FFF7800:512|-U|/tmp/with space/otp.bin|"));
        // The whole log is compared, so this also holds that a successful run adds nothing after
        // its "Start" line.
        QCOMPARE(log.lines(),
            QStringList { "Start  \"" + m_dir.path()
                + "/dfu-util\" (\"-d\", \"0483\", \"-a\", \"2\", \"-s\", \"0x1FFF7800:512\", \"-U\", "
                  "\"/tmp/with space/otp.bin\")" });
    }

    void listingRunsAreNotAnnounced()
    {
        writeTool(m_dir.path(), "echo listed");
        LogCapture log;
        // UploadOtp logs a "Start" line, a listing run does not. A successful one therefore leaves
        // the log empty.
        QCOMPARE(m_runner->runTool(ToolCommand::ListDevices).output, QStringLiteral("listed\n"));
        QVERIFY(log.lines().isEmpty());
    }

    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("exitLine");
        QTest::newRow("success") << QByteArray("printf 'ok'") << 0 << "ok" << false;
        QTest::newRow("exit code 74") << QByteArray("printf 'dfu-util: Cannot open DFU device'; exit 74")
                                      << 74 << "dfu-util: Cannot open DFU device" << true;
        // A crash is reported as -1 whatever the signal was, and the text printed before it is
        // kept.
        QTest::newRow("crash") << QByteArray("printf 'partial'; kill -SEGV $$") << -1 << "partial" << true;
        // The output ends at the first NUL byte, so "after" is dropped, but the run still counts
        // as a success.
        QTest::newRow("NUL in output") << QByteArray("printf 'before\\000after'") << 0 << "before" << false;
        QTest::newRow("stderr only") << QByteArray("echo oops >&2; exit 0") << 0 << "" << false;
    }

    // The error channel is read apart from the output; the output alone is the result.
    void errorOutputApart()
    {
        // The error channel is cut at its first NUL in the same way: "more" and the line end
        // behind it are gone from the expected text.
        writeTool(m_dir.path(), "printf 'out'; printf 'dfu-util: Cannot open\\000more\\n' >&2; exit 0");
        const ToolResult result = m_runner->runTool(ToolCommand::ListDevices);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("out"));
        QCOMPARE(result.errorOutput, QStringLiteral("dfu-util: Cannot open"));
    }

    void outcomes()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(bool, exitLine);
        writeTool(m_dir.path(), body);
        LogCapture log;
        const ToolResult result = m_runner->runTool(ToolCommand::Version);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.output, output);
        const QStringList exitLines = log.matching("Exit with");
        if (exitLine) {
            QCOMPARE(exitLines,
                QStringList { QString("Exit with %1 from \"%2/dfu-util\" (\"-V\") returned:")
                                  .arg(exitCode)
                                  .arg(m_dir.path()) });
            const QStringList lines = log.lines();
            // The output is expected directly below the failure line. value() gives an empty
            // string when there is no further line, so a missing one fails the comparison instead
            // of reading past the end of the list.
            QCOMPARE(lines.value(lines.indexOf(exitLines.first()) + 1), "  | " + output);
        } else {
            QVERIFY(exitLines.isEmpty());
        }
    }

    // Every run is bounded: a query is ended at its time-out, a transfer gets a grace before it is.
    void timeoutEndsARunThatHangs_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        // Each entry is only the beginning of a log line, as the test compares with startsWith().
        // The number of lines must match exactly.
        QTest::addColumn<QStringList>("after"); // the lines after the time-out line

        const QString ended
            = QStringLiteral("The run is ended: a query that overstays its time-out has hung");
        const QString graceLine = QStringLiteral("will wait again, at most 1000 ms");
        QTest::newRow("query hangs") << int(ToolCommand::ListDevices) << "printf 'early '; sleep 30" << -1
                                     << "early " << QStringList { ended, "Exit with -1 from", "  | early" };
        QTest::newRow("query version hangs")
            << int(ToolCommand::Version) << "printf 'early '; sleep 30" << -1 << "early "
            << QStringList { ended, "Exit with -1 from", "  | early" };
        // Nothing read before the time-out is lost.
        QTest::newRow("transfer ends within the grace")
            << int(ToolCommand::DownloadFirmware) << "printf 'early '; sleep 0.5; printf 'late'; exit 3" << 3
            << "early late" << QStringList { graceLine, "Exit with 3 from", "  | early late" };
        // This script would sleep for 30 s, far beyond the 300 ms time-out and the 1000 ms grace,
        // so the runner has to end it. The row before sleeps 0.5 s: late for the time-out, but
        // done before 1300 ms, so it keeps its own exit code 3 and both parts of its output.
        QTest::newRow("transfer hangs beyond the grace")
            << int(ToolCommand::DownloadFirmware) << "printf 'early '; sleep 30" << -1 << "early "
            << QStringList { graceLine, "The transfer has hung and is ended", "Exit with -1 from",
                   "  | early" };
        // A read-back only reads: one that has gone silent is ended like a query, without the grace.
        QTest::newRow("read-back hangs")
            << int(ToolCommand::UploadFirmware) << "printf 'early '; sleep 30" << -1 << "early "
            << QStringList { "will wait again while it reports progress, at most 1000 ms",
                   "The run is ended: a read-back that reports nothing for its time-out has hung",
                   "Exit with -1 from", "  | early" };
    }

    // A large read-back may take longer than the time-out: while the tool still reports progress it
    // runs on, within the grace.
    void readBackThatReportsProgressRunsOn()
    {
        // The script prints ten numbers 100 ms apart and so takes about 1 s, more than twice the
        // time-out of 400 ms. No silence comes near 400 ms, and the total stays well below 400 +
        // 5000 ms, so neither limit may end the run.
        setTimeouts(400, 5000);
        writeTool(m_dir.path(), "for i in 1 2 3 4 5 6 7 8 9 10; do printf \"$i \"; sleep 0.1; done");
        LogCapture log;
        const ToolResult result = m_runner->runTool(ToolCommand::UploadFirmware);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("1 2 3 4 5 6 7 8 9 10 "));
        QVERIFY(log.matching("The run is ended").isEmpty());
    }

    void timeoutEndsARunThatHangs()
    {
        QFETCH(int, command);
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QStringList, after);

        setTimeouts(300, 1000);
        writeTool(m_dir.path(), script.toUtf8());
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const ToolResult result = m_runner->runTool(ToolCommand(command));
        // The bound lies between the two possible outcomes: about 1.3 s at most when the runner
        // ends the run, 30 s when the script is left to finish its sleep. The rest is slack for a
        // slow machine.
        QVERIFY2(clock.elapsed() < 10000, "the hung run was not ended");
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.output, output);
        const QStringList lines = log.lines();
        // The line is searched for rather than expected at a fixed place, because a listing run
        // has no "Start" line before it. The status reads NormalExit since the process has not
        // ended at that moment, and the quoted output is what was read up to then.
        const int timeOutLine
            = lines.indexOf(QRegularExpression("^waitForFinished\\(\\): Process did not finish in "
                                               "time, exit status: QProcess::NormalExit and output: "
                                               "\"early \"$"));
        QVERIFY2(timeOutLine >= 0, qPrintable(lines.join('\n')));
        const QStringList rest = lines.mid(timeOutLine + 1);
        // Must come before the loop: a failed comparison leaves the test here, so rest.at(i)
        // cannot run past the end of a shorter list.
        QCOMPARE(rest.size(), after.size());
        for (int i = 0; i < after.size(); ++i)
            QVERIFY2(rest.at(i).startsWith(after.at(i)), qPrintable(rest.at(i)));
    }

    void toolThatCannotStartIsAFailure()
    {
        // This folder is never created, so the program cannot be found. The result is -1 with no
        // output, the same code as for a crash or a hang; only the log tells them apart.
        setToolDirectory(m_dir.path() + "/missing");
        LogCapture log;
        const ToolResult result = m_runner->runTool(ToolCommand::Version);
        QCOMPARE(result.exitCode, -1);
        QCOMPARE(result.output, QString());
        QCOMPARE(log.matching("Failed to start").size(), 1);
        // A run that never started must not be waited for, so no time-out line may appear either.
        QVERIFY(log.matching("waitForFinished").isEmpty());
    }

    // A "dfu-util" first on the PATH and one in the current folder must never stand in for the tool.
    void programIsNeverLookedForElsewhere_data()
    {
        QTest::addColumn<QString>("toolDirectory");
        QTest::newRow("no tool directory") << QString();
        QTest::newRow("relative tool directory") << "planted";
    }

    void programIsNeverLookedForElsewhere()
    {
        QFETCH(QString, toolDirectory);
        QTemporaryDir planted;
        QVERIFY(QDir(planted.path()).mkdir("planted"));
        // Both planted scripts create this one file, so its absence shows that neither was run.
        // One lies in the current folder, which is also first on the PATH; the other lies where
        // the relative directory "planted" would lead from there.
        const QByteArray mark = planted.filePath("ran").toUtf8();
        writeTool(planted.path(), "touch '" + mark + "'");
        writeTool(planted.filePath("planted"), "touch '" + mark + "'");
        const QString currentFolder = QDir::currentPath();
        const QByteArray path = qgetenv("PATH");
        QDir::setCurrent(planted.path());
        qputenv("PATH", planted.path().toUtf8() + ':' + path);
        setToolDirectory(toolDirectory);
        LogCapture log;
        const ToolResult result = m_runner->runTool(ToolCommand::ListDevices);
        // The PATH and the current folder belong to the whole process. They are put back before
        // the first comparison, because a failing one returns at once and would leave them changed
        // for the tests that follow.
        qputenv("PATH", path);
        QDir::setCurrent(currentFolder);

        QCOMPARE(result.exitCode, -1);
        QVERIFY(!QFile::exists(QString::fromUtf8(mark)));
        // The refusal names the program as it would have been started: plain "dfu-util" without a
        // directory, "planted/dfu-util" with the relative one.
        const QString program = toolDirectory.isEmpty() ? "dfu-util" : toolDirectory + "/dfu-util";
        QCOMPARE(log.lines(QtWarningMsg),
            QStringList { "Not started, no tool directory: \"" + program + "\" (\"-d\", \"0483\", \"-l\")" });
    }

    void standardErrorIsLoggedWhenARunFails_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorLine"); // empty: none
        QTest::newRow("failure with a reason")
            << QByteArray("printf 'out'; echo 'no libusb' >&2; exit 127") << "no libusb";
        QTest::newRow("crash with a reason") << QByteArray("echo 'bad' >&2; kill -SEGV $$") << "bad";
        QTest::newRow("failure without a reason") << QByteArray("exit 74") << "";
        // What a tool writes to its error channel is logged only when the run fails; a warning
        // from a successful run leaves no trace in the log.
        QTest::newRow("success with warnings") << QByteArray("echo 'warning' >&2; printf 'ok'") << "";
    }

    void standardErrorIsLoggedWhenARunFails()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, errorLine);
        writeTool(m_dir.path(), body);
        LogCapture log;
        const ToolResult result = m_runner->runTool(ToolCommand::Version);
        // The words from the error channel must not be mixed into the result's output, whether the
        // run failed or not.
        QVERIFY(!result.output.contains("no libusb") && !result.output.contains("warning"));
        const QStringList lines = log.matching("Standard error of");
        if (errorLine.isEmpty()) {
            QCOMPARE(lines, QStringList());
        } else {
            QCOMPARE(lines, QStringList { "Standard error of \"" + m_dir.path() + "/dfu-util\" was:" });
            // Right after the run's own failure line and its output, followed by its words.
            const QStringList all = log.lines();
            const int header = all.indexOf(lines.first());
            const int exitLine = all.indexOf(log.matching("Exit with").first());
            QVERIFY(exitLine >= 0 && header > exitLine);
            // Between the failure line and the header only the tool's own output may stand, here "
            // | out" in the first row. The crash row printed none, so the header follows directly
            // and the loop has nothing to check.
            for (int i = exitLine + 1; i < header; ++i)
                QVERIFY2(all.at(i).startsWith("  | "), qPrintable(all.at(i)));
            QCOMPARE(all.mid(header + 1), QStringList { "  | " + errorLine });
        }
    }

    // A supporter reads the tool's output in the log line by line, each line as the terminal would have
    // shown it, never as one quoted text with its line ends written out.
    void outputLoggedLineByLine_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("logged"); // after the "Start" line; D stands for the tool's folder

        const QString exit74 = QStringLiteral("Exit with 74 from \"D/dfu-util\" (\"-V\") returned:");
        const QString reason = QStringLiteral("Standard error of \"D/dfu-util\" was:");
        // The doubled backslashes leave \n in the script, where the shell's printf turns it into a
        // line end. The log then shows the output first and the error channel after it under a
        // header of its own, whatever the order in which the two were written.
        QTest::newRow("lines on both channels")
            << QByteArray("printf 'one\\ntwo\\n'; printf 'why\\nand how\\n' >&2; exit 74")
            << QStringList { exit74, "  | one", "  | two", reason, "  | why", "  | and how" };
        // The line end that closes a text adds no empty line to the log, while an empty line in
        // the middle is kept as a bare "  | ".
        QTest::newRow("an empty line kept, no line end at the end") << QByteArray(
            "printf 'one\\n\\nthree'; exit 74") << QStringList { exit74, "  | one", "  | ", "  | three" };
        QTest::newRow("carriage-return line ends")
            << QByteArray("printf 'one\\r\\ntwo\\r\\n'; printf 'why\\r\\n' >&2; exit 74")
            << QStringList { exit74, "  | one", "  | two", reason, "  | why" };
        // Each carriage return starts the line over, so of "\rErase 0%\rErase 100%" only the part
        // after the last one is logged. The carriage return in a CR LF pair must not count as such
        // a restart, or the lines of the row above would come out empty.
        QTest::newRow("a redrawn progress bar, as it was left")
            << QByteArray("printf '\\rErase\\t[  ]   0%%\\rErase\\t[==] 100%%\\nErase done.\\n'; exit 74")
            << QStringList { exit74, "  | Erase\t[==] 100%", "  | Erase done." };
        QTest::newRow("no output, only a reason")
            << QByteArray("echo 'no libusb' >&2; exit 74")
            << QStringList { "Exit with 74 from \"D/dfu-util\" (\"-V\") returned no output", reason,
                   "  | no libusb" };
    }

    void outputLoggedLineByLine()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, logged);
        writeTool(m_dir.path(), body);
        LogCapture log;
        m_runner->runTool(ToolCommand::Version);
        // Only D between a quote and a slash is replaced, so a capital D elsewhere in an expected
        // line stays as it is.
        for (QString& line : logged)
            line.replace(QLatin1String("\"D/"), "\"" + m_dir.path() + "/");
        // The first line is the "Start" line of the run, which the rows leave out.
        QCOMPARE(log.lines().mid(1), logged);
    }

    // A run that could not write its file for the computer's sake says so; the tool's words are the
    // system's (dfu-util 0.11 as it prints them).
    void runThatFoundNoRoom_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("noRoom");
        QTest::newRow("disk full") << QByteArray(
            "echo 'dfu-util: Could not write 2048 bytes to file 3: No space "
            "left on device' >&2; exit 74")
                                   << true;
        QTest::newRow("read-only folder")
            << QByteArray("echo 'dfu-util: Cannot open file /t/u.bin for writing: "
                          "Read-only file system' >&2; exit 73")
            << true;
        QTest::newRow("quota") << QByteArray(
            "echo 'dfu-util: Could not write 2048 bytes to file 3: Disk quota "
            "exceeded' >&2; exit 74")
                               << true;
        // The exit code is 74 as in the disk-full row, so the code alone cannot decide; the words
        // on the error channel do.
        QTest::newRow("device error")
            << QByteArray("echo 'dfu-util: Error during upload' >&2; exit 74") << false;
        // The words alone are not enough either: a run with exit code 0 did write its file.
        QTest::newRow("words, but the run succeeded")
            << QByteArray("echo 'warning: No space left on device' >&2; exit 0") << false;
    }

    void runThatFoundNoRoom()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, noRoom);
        writeTool(m_dir.path(), body);
        LogCapture quiet;
        QCOMPARE(m_runner->runTool(ToolCommand::UploadFirmware).noRoom, noRoom);
    }

    // What a second termination signal and the shutdown do: a run that only reads from the device
    // (the read-back too) ends at once, a download goes on to its end. A run that the program's end breaks
    // off is said to be so, not logged as the tool's failure; one broken off by a signal still is.
    void abandonEndsAllButTheDownload_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("programEnds"); // endReadingRuns, else abandonQueryRun
        QTest::addColumn<bool>("ends");
        QTest::newRow("Version") << int(ToolCommand::Version) << false << true;
        QTest::newRow("ListDevices") << int(ToolCommand::ListDevices) << false << true;
        QTest::newRow("UploadOtp") << int(ToolCommand::UploadOtp) << false << true;
        QTest::newRow("UploadFwInfo") << int(ToolCommand::UploadFwInfo) << false << true;
        QTest::newRow("UploadFirmware") << int(ToolCommand::UploadFirmware) << false << true;
        QTest::newRow("DownloadFirmware") << int(ToolCommand::DownloadFirmware) << false << false;
        QTest::newRow("ListDevices, program ends") << int(ToolCommand::ListDevices) << true << true;
        QTest::newRow("UploadFirmware, program ends") << int(ToolCommand::UploadFirmware) << true << true;
        QTest::newRow("DownloadFirmware, program ends")
            << int(ToolCommand::DownloadFirmware) << true << false;
    }

    void abandonEndsAllButTheDownload()
    {
        QFETCH(int, command);
        QFETCH(bool, programEnds);
        QFETCH(bool, ends);
        QTemporaryDir state;
        const QByteArray started = state.filePath("started").toUtf8();
        const QByteArray release = state.filePath("release").toUtf8();
        // The script goes on until the release file exists. A reading run that returns without
        // that file can only have been broken off.
        writeTool(m_dir.path(),
            "touch '" + started + "'; while [ ! -e '" + release + "' ]; do sleep 0.02; done; exit 0");
        LogCapture log;
        // 99 is neither of the expected codes, so a result that was never stored cannot pass for
        // one.
        std::atomic<int> exitCode { 99 };
        std::atomic<bool> done { false };
        // runTool() returns only when the run is over, so it needs a thread of its own while this
        // one breaks it off. The exit code is stored before done is set, so whoever sees done also
        // sees the final code.
        std::thread worker([&] {
            exitCode = m_runner->runTool(static_cast<ToolCommand>(command)).exitCode;
            done = true;
        });
        // The call below must meet a run that is under way. Made too early, abandonQueryRun()
        // would find nothing to end, and the script would wait for its release for ever.
        QTRY_VERIFY(QFile::exists(QString::fromUtf8(started)));
        if (programEnds)
            m_runner->endReadingRuns();
        else
            m_runner->abandonQueryRun();
        // The download is released only after the attempt to end it, so its exit code 0 shows that
        // it lived through the call.
        if (!ends) {
            QFile releaseFile(QString::fromUtf8(release));
            QVERIFY(releaseFile.open(QIODevice::WriteOnly));
        }
        QTRY_VERIFY(done);
        worker.join();
        QCOMPARE(exitCode.load(), ends ? -1 : 0);
        // Three outcomes are told apart here: a reading run broken off by abandonQueryRun() has an
        // "Exit with" line, one broken off by endReadingRuns() has the "Ended as the program
        // ends:" line instead, and a download that finished has neither.
        QCOMPARE(log.matching("Exit with").isEmpty(), !ends || programEnds);
        QCOMPARE(log.matching("Ended as the program ends:").size(), ends && programEnds ? 1 : 0);
        m_runner->abandonQueryRun(); // with no run under way: nothing happens
    }

    void emptyToolDirectoryStartsTheProgramAsNamed()
    {
        setToolDirectory(QString());
        // An absolute path in the table is started without a tool directory, unlike the bare name,
        // which is refused. The simulator relies on this, as its rows hold the path of the script.
        // init() undoes the change to the table.
        commandTable()[ToolCommand::Version].program = m_dir.path() + "/dfu-util";
        writeTool(m_dir.path(), "printf direct");
        QCOMPARE(m_runner->runTool(ToolCommand::Version).output, QStringLiteral("direct"));
    }

    void executionTest_data()
    {
        QTest::addColumn<QByteArray>("banner");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("logLine");
        const QByteArray expected = expectedVersionBanner().toUtf8();
        QTest::newRow("expected banner")
            << expected << 0 << true << "Result of execution test: status was ok and output: \"as expected\"";
        QTest::newRow("other text")
            << QByteArray("dfu-util 0.8\n") << 0 << false
            << "Result of execution test: status was ok and output: \"dfu-util 0.8\\n\"";
        // The text and the exit code are judged separately, and both must be right for the test to
        // pass. The log shortens matching text to "as expected" even when the exit code is bad.
        QTest::newRow("expected banner, bad exit")
            << expected << 1 << false
            << "Result of execution test: status was bad and output: \"as expected\"";
        QByteArray crlf = expected;
        crlf.replace("\n", "\r\n");
        QTest::newRow("CR LF is not removed off Windows")
            << crlf << 0 << false
            << "Result of execution test: status was ok and output: \""
                + QString::fromUtf8(crlf).replace("\r", "\\r").replace("\n", "\\n") + "\"";
    }

    void executionTest()
    {
        QFETCH(QByteArray, banner);
        QFETCH(int, exitCode);
        QFETCH(bool, passes);
        QFETCH(QString, logLine);
        QTemporaryDir dir;
        // The banner goes through a file that the script prints with cat, so that its line ends
        // and any special characters reach the runner byte for byte without shell quoting.
        QFile bannerFile(dir.path() + "/banner");
        QVERIFY(bannerFile.open(QIODevice::WriteOnly));
        bannerFile.write(banner);
        bannerFile.close();
        writeTool(m_dir.path(),
            "cat '" + bannerFile.fileName().toUtf8() + "'; exit " + QByteArray::number(exitCode));
        LogCapture log;
        QCOMPARE(testToolExecution(*m_runner), passes);
        // Only the last line is compared, because the run logs its own lines first, among them a
        // failure line when the exit code is 1.
        QCOMPARE(log.lines().last(), logLine);
    }

    // The window sends the user to the log when the tool cannot run; the reason must be there in words.
    void executionFailureSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("missing library")
            << QByteArray(
                   "echo 'dfu-util: error while loading shared libraries: libusb-1.0.so.0' >&2; exit 127")
            << "The embedded dfu-util did not run (exit code 127): dfu-util: error while loading shared "
               "libraries: libusb-1.0.so.0";
        // Without words on the error channel the sentence ends after the exit code, with no colon
        // and no empty reason.
        QTest::newRow("crash without a word")
            << QByteArray("kill -SEGV $$") << "The embedded dfu-util did not run (exit code -1).";
        // An empty failure means that the tool ran. Neither the warning nor the text counts here,
        // although this output lacks the two line ends of the expected banner.
        QTest::newRow("runs") << QByteArray("echo 'warning' >&2; printf 'dfu-util 0.8'") << "";
    }

    void executionFailureSaysWhy()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        writeTool(m_dir.path(), body);
        LogCapture log;
        QCOMPARE(checkToolExecution(*m_runner).failure, failure);
    }

    void expectedBannerIsTheEmbeddedToolsBanner()
    {
        QVERIFY(expectedVersionBanner().startsWith("dfu-util "));
        QVERIFY(expectedVersionBanner().endsWith("\n\n"));
    }

    void simulatorRewritesEveryRow_data()
    {
        QTest::addColumn<bool>("fast");
        QTest::newRow("normal") << false;
        QTest::newRow("fast progress") << true;
    }

    // Every row starts the simulator script with a command that the script knows, its own arguments kept
    // after it.
    void simulatorRewritesEveryRow()
    {
        QFETCH(bool, fast);
        setToolDirectory(QString());
        setUpSimulator(fast);
        QTemporaryDir state;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LUMETRA_SIMULATOR_STATE", state.path());
        // The saved table is walked because setUpSimulator() has already rewritten the live one;
        // the saved arguments are what each new row must still end with.
        for (auto it = m_originalTable.cbegin(); it != m_originalTable.cend(); ++it) {
            const ToolInvocation row = commandTable().value(it.key());
            const QStringList original = it.value().arguments;
            QCOMPARE(row.program, simulatorScriptPath());
            QCOMPARE(row.arguments.value(0), QStringLiteral("--dfu-util-command"));
            QCOMPARE(
                row.arguments.mid(2, fast ? 1 : 0), fast ? QStringList { "--fast-progress" } : QStringList());
            QCOMPARE(row.arguments.mid(row.arguments.size() - original.size()), original);
            // The switch and the command name come first, then --fast-progress if asked for, then
            // the original arguments. UploadOtp with its 7 arguments thus has 9, or 10 with fast
            // progress. The exact count rules out anything extra in between.
            QCOMPARE(row.arguments.size(), original.size() + (fast ? 3 : 2));

            QProcess script;
            script.setProcessEnvironment(environment);
            script.setWorkingDirectory(state.path());
            // The command alone: the script looks at the name before it needs the files of a transfer.
            script.start(row.program, row.arguments.mid(0, row.arguments.size() - original.size()));
            // This is also false when the script could not be started at all, so a wrong path or a
            // missing execute bit fails here.
            QVERIFY(script.waitForFinished(10000));
            const QString errors = QString::fromUtf8(script.readAllStandardError());
            // Only this one message counts as a failure. The exit code is not looked at, since a
            // transfer command started without its own arguments may well fail for other reasons.
            QVERIFY2(!errors.contains("unknown or missing --dfu-util-command"), qPrintable(errors));
        }
        QCOMPARE(m_runner->toolDirectory(), QString());
    }

    void simulationConfigFailureIsLogged()
    {
        setToolDirectory(QString());
        commandTable()[ToolCommand::SetupSimulation]
            = { m_dir.path() + "/dfu-util", { "--dfu-util-command", "setup_prepared_config" } };
        // The row supplies the first two arguments, so the name of the configuration arrives as
        // $3. "known" ends with 0, every other name with 2, and setUpSimulationConfig() must hand
        // that code back.
        writeTool(m_dir.path(), "[ \"$3\" = known ] && exit 0; exit 2");
        LogCapture log;
        QCOMPARE(setUpSimulationConfig(*m_runner, "known"), 0);
        QVERIFY(log.matching("Failed to setup").isEmpty());
        QCOMPARE(setUpSimulationConfig(*m_runner, "nonsense"), 2);
        QCOMPARE(log.matching("Failed to setup"),
            QStringList { "Failed to setup simulation config  \"nonsense\" with code 2" });
    }

    // The program's end is for good: a worker on its way out starts no run that only reads (it would
    // outlive the window if it hung); a download still runs.
    void endOfTheProgramStartsNoReadingRun_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("runs");
        QTest::newRow("ListDevices") << int(ToolCommand::ListDevices) << false;
        QTest::newRow("UploadOtp") << int(ToolCommand::UploadOtp) << false;
        QTest::newRow("UploadFirmware") << int(ToolCommand::UploadFirmware) << false;
        QTest::newRow("DownloadFirmware") << int(ToolCommand::DownloadFirmware) << true;
    }

    void endOfTheProgramStartsNoReadingRun()
    {
        QFETCH(int, command);
        QFETCH(bool, runs);
        QTemporaryDir state;
        const QString started = state.filePath("started");
        writeTool(m_dir.path(), "touch '" + started.toUtf8() + "'");
        // Called while no run is under way: the call has to be remembered by the runner and not
        // just end what is running.
        m_runner->endReadingRuns();
        LogCapture quiet;
        const ToolResult result = m_runner->runTool(static_cast<ToolCommand>(command));
        // The exit code -1 would look the same for a run that was started and then broken off. The
        // missing file shows that the script was never started.
        QCOMPARE(QFile::exists(started), runs);
        QCOMPARE(result.exitCode, runs ? 0 : -1);

        // The end is that runner's own: another one still runs every command.
        QFile::remove(started);
        // Made from the same settings, so it uses the same folder and script. The file was removed
        // just before, so finding it again is proof that this runner started the tool.
        ToolRunner other(m_runner->settings());
        QCOMPARE(other.runTool(static_cast<ToolCommand>(command)).exitCode, 0);
        QVERIFY(QFile::exists(started));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed, while QTRY_VERIFY still has an
// event loop to wait with.
QTEST_GUILESS_MAIN(TestToolRunner)
#include "tst_toolrunner.moc"
