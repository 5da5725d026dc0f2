// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "ProgramLink.h"
#include "TestPaths.h"
#include "app/AppGlobals.h"
#include "app/Options.h"
#include "dfu/Simulator.h"
#include "dfu/ToolRunner.h"
#include "records/FwInfo.h"
#include "records/ProductTable.h"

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
        QTest::newRow("after --") << QStringList {
            "-s", "--"
        } << true << false << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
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

    // What the command line asks for, read without acting on it.
    void requests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("error");
        const int run = int(OptionRequest::Action::Run);
        const int help = int(OptionRequest::Action::Help);
        const int version = int(OptionRequest::Action::Version);
        const int invalid = int(OptionRequest::Action::Invalid);
        QTest::newRow("nothing") << QStringList() << run << QString();
        QTest::newRow("-h") << QStringList { "-h" } << help << QString();
        QTest::newRow("--help") << QStringList { "--help" } << help << QString();
        QTest::newRow("-h compacted with -s") << QStringList { "-sh" } << help << QString();
        QTest::newRow("--help after a switch") << QStringList { "-l", "--help" } << help << QString();
        QTest::newRow("--version") << QStringList { "--version" } << version << QString();
        QTest::newRow("--help wins over --version") << QStringList { "--version", "-h" } << help << QString();
        QTest::newRow("unknown short") << QStringList { "-x" } << invalid << "Unknown option 'x'.";
        QTest::newRow("unknown long")
            << QStringList { "--frobnicate" } << invalid << "Unknown option 'frobnicate'.";
        QTest::newRow("unknown beside --help")
            << QStringList { "-x", "--help" } << invalid << "Unknown option 'x'.";
        QTest::newRow("-v is no version") << QStringList { "-v" } << invalid << "Unknown option 'v'.";
        QTest::newRow("stray word") << QStringList { "help" } << invalid << "Unexpected argument 'help'.";
        QTest::newRow("stray file after a switch")
            << QStringList { "-s", "firmware.bin" } << invalid << "Unexpected argument 'firmware.bin'.";
        QTest::newRow("word after --")
            << QStringList { "--", "-s" } << invalid << "Unexpected argument '-s'.";
        QTest::newRow("value for a switch") << QStringList { "--use-simulator=yes" } << invalid
                                            << "Unexpected value after '--use-simulator'.";
    }

    void requests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, error);
        const OptionRequest request = readOptionArguments(QStringList { "lumetra-upgrade" } + arguments);
        QCOMPARE(int(request.action), action);
        QCOMPARE(request.error, error);
    }

    // What is answered before the application object (no display needed): help, version, and errors in
    // which no argument could be one of the window system's own options.
    void answeredBeforeWindowSystem_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("early");
        QTest::newRow("nothing") << QStringList() << false;
        QTest::newRow("-s") << QStringList { "-s" } << false;
        QTest::newRow("--help") << QStringList { "--help" } << true;
        QTest::newRow("--version after -platform: later")
            << QStringList { "-platform", "xcb", "--version" } << false;
        QTest::newRow("stray word") << QStringList { "help" } << true;
        QTest::newRow("unknown letter") << QStringList { "-x" } << true;
        QTest::newRow("value for a switch") << QStringList { "--use-simulator=yes" } << true;
        QTest::newRow("-platform: later") << QStringList { "-platform", "offscreen" } << false;
        QTest::newRow("--style: later") << QStringList { "--style", "fusion", "-s" } << false;
        QTest::newRow("-reverse with a stray word: later") << QStringList { "-reverse", "help" } << false;
    }

    void answeredBeforeWindowSystem()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, early);
        const QStringList all = QStringList { "lumetra-upgrade" } + arguments;
        QCOMPARE(::answeredBeforeWindowSystem(readOptionArguments(all), all), early);
    }

    void usageNamesOptionsKeysAndExitStatus()
    {
        const QString usage = usageText();
        for (const char* part : { "Usage: lumetra-upgrade [options]", "-s, --use-simulator",
                 "-S, --no-use-simulator", "-l, --use-log-window", "-h, --help", "--version",
                 "Return, Enter, Space", "Q, Escape", "Ctrl+L",
                 "Exit status:", "  2      an option or argument was not understood", "lumetra-upgrade(1)" })
            QVERIFY2(usage.contains(QLatin1String(part)), part);
    }

    // These end the process, so they run the program. Help and version need no window system.
    void answersAndErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        const FW_Info firmware = readFwInfoFile(QString::fromUtf8(lumetraEmbeddedFirmwareBin));
        const QString version = QStringLiteral("lumetra-upgrade 1.0.0\nEmbedded firmware: %1 revision %2\n"
                                               "Embedded dfu-util: %3\n")
                                    .arg(productShortName(firmware.product.type), firmware.rev,
                                        expectedVersionBanner().section('\n', 0, 0).section(' ', 1));
        const QString usage = usageText();
        const QString usageAfter = QStringLiteral("\n\n") + usage;
        QTest::newRow("--help") << QStringList { "--help" } << true << 0 << usage << QString();
        QTest::newRow("-h without a display") << QStringList { "-h" } << false << 0 << usage << QString();
        QTest::newRow("-sh") << QStringList { "-sh" } << true << 0 << usage << QString();
        QTest::newRow("--version") << QStringList { "--version" } << true << 0 << version << QString();
        QTest::newRow("--version without a display")
            << QStringList { "--version" } << false << 0 << version << QString();
        QTest::newRow("-x") << QStringList { "-x" } << true << 2 << QString()
                            << "lumetra-upgrade: Unknown option 'x'." + usageAfter;
        QTest::newRow("stray word without a display")
            << QStringList { "help" } << false << 2 << QString()
            << "lumetra-upgrade: Unexpected argument 'help'." + usageAfter;
        QTest::newRow("stray word after the window system's option")
            << QStringList { "-platform", "offscreen", "help" } << true << 2 << QString()
            << "lumetra-upgrade: Unexpected argument 'help'." + usageAfter;
        QTest::newRow("value for a switch")
            << QStringList { "--use-simulator=yes" } << true << 2 << QString()
            << "lumetra-upgrade: Unexpected value after '--use-simulator'." + usageAfter;
    }

    void answersAndErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        // Its own folders, which it must leave as they were: nothing here needs the working directory.
        QTemporaryDir folders;
        QVERIFY(QDir(folders.path()).mkdir("tmp") && QDir(folders.path()).mkdir("runtime"));
        QVERIFY(QFile::setPermissions(
            folders.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", folders.filePath("tmp"));
        environment.insert("XDG_RUNTIME_DIR", folders.filePath("runtime"));
        if (!display) {
            environment.insert("QT_QPA_PLATFORM", "xcb");
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
        }
        // Its own program file: the one-copy lock, taken before the options are read, is named after it.
        const ProgramLink link(QString::fromUtf8(lumetraProgram));
        QVERIFY(link.isValid());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(link.path(), arguments);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()), out);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
        QCOMPARE(
            QDir(folders.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
