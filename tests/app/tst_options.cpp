// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "ProgramLink.h"
#include "TestPaths.h"
#include "app/AppGlobals.h"
#include "app/Options.h"
#include "dfu/Simulator.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        simulator::use = false;
        useLogWindow = false;
    }

    void switches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("simulator");
        QTest::addColumn<bool>("logWindow");
        QTest::addColumn<QString>("logLine");

        const QString none = "Initial value of 'simulator::use'=false, isSet('-s')=false, isSet('-S')=false";
        QTest::newRow("no arguments") << QStringList() << false << false << none;
        QTest::newRow("-s") << QStringList { "-s" } << true << false
                            << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
        QTest::newRow("-S alone") << QStringList {
            "-S"
        } << false << false << "Initial value of 'simulator::use'=false, isSet('-s')=false, isSet('-S')=true";
        const QString both = "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=true";
        QTest::newRow("-s -S") << QStringList { "-s", "-S" } << false << false << both;
        QTest::newRow("-S -s") << QStringList { "-S", "-s" } << false << false << both;
        QTest::newRow("long simulator")
            << QStringList { "--use-simulator" } << true << false
            << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
        QTest::newRow("-l") << QStringList { "-l" } << false << true << none;
        QTest::newRow("--use-log-window") << QStringList { "--use-log-window" } << false << true << none;
        QTest::newRow("-sl compacted")
            << QStringList { "-sl" } << true << true
            << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
        QTest::newRow("positional ignored")
            << QStringList { "firmware.bin", "-s" } << true << false
            << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
    }

    void switches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, simulator);
        QFETCH(bool, logWindow);
        QFETCH(QString, logLine);

        LogCapture log;
        parseOptionArguments(QStringList { "lumetra-upgrade" } + arguments);
        QCOMPARE(simulator::use, simulator);
        QCOMPARE(useLogWindow, logWindow);
        QCOMPARE(log.lines(QtDebugMsg), QStringList { logLine });
    }

    // The parser ends the process itself, so these run the program.
    void errorsEndTheProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("-x") << QStringList { "-x" } << "Unknown option 'x'.";
        QTest::newRow("--help") << QStringList { "--help" } << "Unknown option 'help'.";
        QTest::newRow("--version") << QStringList { "--version" } << "Unknown option 'version'.";
        QTest::newRow("value for a switch")
            << QStringList { "--use-simulator=yes" } << "Unexpected value after '--use-simulator'.";
    }

    void errorsEndTheProgram()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);

        // Its own folders, which it must leave as they were: the error comes before the working directory.
        QTemporaryDir folders;
        QVERIFY(QDir(folders.path()).mkdir("tmp") && QDir(folders.path()).mkdir("runtime"));
        QVERIFY(QFile::setPermissions(
            folders.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", folders.filePath("tmp"));
        environment.insert("XDG_RUNTIME_DIR", folders.filePath("runtime"));
        // Its own program file: the one-copy lock, taken before the options are read, is named after it.
        const ProgramLink link(QString::fromUtf8(lumetraProgram));
        QVERIFY(link.isValid());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(link.path(), arguments);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(program.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
        QCOMPARE(
            QDir(folders.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
        QCOMPARE(QDir(folders.filePath("runtime"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
