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

// Tests command-line handling at three depths: parseOptionArguments() applies switches to two
// globals and logs one line, the two read functions only return a request with an action and an
// error text, and the real program is run as a child process for its exit status and output. Each
// table function ending in _data feeds the test of the same name, which Qt Test runs once per row.
// The in-process tests put a program name in front of the row's arguments, as argv has it. The
// globals are shared by all rows, so they are reset before each one.
class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every row of a table.
    void init()
    {
        // A row such as "-s" leaves this true. Without the reset the next row's log line would
        // begin with 'simulator::use'=true and fail its comparison.
        simulator::use = false;
        useLogWindow = false;
    }

    void switches_data()
    {
        // The two bool columns are the globals expected after parsing; logLine is the message
        // expected during it.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("simulator");
        QTest::addColumn<bool>("logWindow");
        QTest::addColumn<QString>("logLine");

        // The line reports the value from before the switches are applied, so it says false even
        // in rows that end with the simulator on. It does not mention the log window, which is why
        // the -l rows expect this same text.
        const QString none = "Initial value of 'simulator::use'=false, isSet('-s')=false, isSet('-S')=false";
        QTest::newRow("no arguments") << QStringList() << false << false << none;
        QTest::newRow("-s") << QStringList { "-s" } << true << false
                            << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
        // The simulator is already off, so the result equals that of no arguments; only
        // isSet('-S')=true in the log shows that the switch was recognised.
        QTest::newRow("-S alone") << QStringList {
            "-S"
        } << false << false << "Initial value of 'simulator::use'=false, isSet('-s')=false, isSet('-S')=true";
        // With both switches given, -S wins in either order: "-s -S" and "-S -s" both end with
        // false and the same log line.
        const QString both = "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=true";
        QTest::newRow("-s -S") << QStringList { "-s", "-S" } << false << false << both;
        QTest::newRow("-S -s") << QStringList { "-S", "-s" } << false << false << both;
        // A long name is logged under its short letter, so the expected line is the one for -s.
        QTest::newRow("long simulator")
            << QStringList { "--use-simulator" } << true << false
            << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
        QTest::newRow("-l") << QStringList { "-l" } << false << true << none;
        QTest::newRow("--use-log-window") << QStringList { "--use-log-window" } << false << true << none;
        // Letters behind one dash are separate switches: -sl turns on the simulator and the log
        // window.
        QTest::newRow("-sl compacted")
            << QStringList { "-sl" } << true << true
            << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
        // A closing "--" with nothing behind it is accepted and leaves -s in force.
        QTest::newRow("after --") << QStringList {
            "-s", "--"
        } << true << false << "Initial value of 'simulator::use'=false, isSet('-s')=true, isSet('-S')=false";
    }

    void switches()
    {
        QFETCH(QStringList, arguments);
        // This declares a local bool with the same name as the namespace. In simulator::use below,
        // the name before :: can only be the namespace, while the bare name is the expected value.
        QFETCH(bool, simulator);
        QFETCH(bool, logWindow);
        QFETCH(QString, logLine);

        // Must exist before the parse call, or the message would be logged uncaptured.
        LogCapture log;
        parseOptionArguments(QStringList { "lumetra-upgrade" } + arguments);
        QCOMPARE(simulator::use, simulator);
        QCOMPARE(useLogWindow, logWindow);
        // Compares the whole list, so a second debug message fails the test just as a missing one
        // does.
        QCOMPARE(log.lines(QtDebugMsg), QStringList { logLine });
    }

    // What the command line asks for, read without acting on it.
    void requests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // The action travels as int, a type Qt's meta-type system knows already, so the enum needs
        // no registration to be a column.
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("error");
        const int run = int(OptionRequest::Action::Run);
        const int help = int(OptionRequest::Action::Help);
        const int version = int(OptionRequest::Action::Version);
        const int invalid = int(OptionRequest::Action::Invalid);
        const int installDriver = int(OptionRequest::Action::InstallUsbDriver);
        const int uninstallDriver = int(OptionRequest::Action::UninstallUsbDriver);
        QTest::newRow("nothing") << QStringList() << run << QString();
        QTest::newRow("-h") << QStringList { "-h" } << help << QString();
        QTest::newRow("--help") << QStringList { "--help" } << help << QString();
        // Help is found inside a group of letters too, and it outranks the switch beside it.
        QTest::newRow("-h compacted with -s") << QStringList { "-sh" } << help << QString();
        QTest::newRow("--help after a switch") << QStringList { "-l", "--help" } << help << QString();
        QTest::newRow("--version") << QStringList { "--version" } << version << QString();
        // Version comes first here, so the result shows precedence and not mere order.
        QTest::newRow("--help wins over --version") << QStringList { "--version", "-h" } << help << QString();
        QTest::newRow("unknown short") << QStringList { "-x" } << invalid << "Unknown option 'x'.";
        QTest::newRow("unknown long")
            << QStringList { "--frobnicate" } << invalid << "Unknown option 'frobnicate'.";
        // An error outranks help: the action is Invalid although --help was understood.
        QTest::newRow("unknown beside --help")
            << QStringList { "-x", "--help" } << invalid << "Unknown option 'x'.";
        // Version has no short form, so -v is reported like any unknown letter.
        QTest::newRow("-v is no version") << QStringList { "-v" } << invalid << "Unknown option 'v'.";
        QTest::newRow("stray word") << QStringList { "help" } << invalid << "Unexpected argument 'help'.";
        QTest::newRow("stray file after a switch")
            << QStringList { "-s", "firmware.bin" } << invalid << "Unexpected argument 'firmware.bin'.";
        // Behind "--" everything is a plain word, so "-s" is reported as an unexpected argument,
        // with its dash, and not as an option.
        QTest::newRow("word after --")
            << QStringList { "--", "-s" } << invalid << "Unexpected argument '-s'.";
        // This message keeps the dashes of the option, unlike the ones for unknown options, which
        // give the bare name.
        QTest::newRow("value for a switch") << QStringList { "--use-simulator=yes" } << invalid
                                            << "Unexpected value after '--use-simulator'.";
        QTest::newRow("--install-usb-driver")
            << QStringList { "--install-usb-driver" } << installDriver << QString();
        QTest::newRow("--uninstall-usb-driver")
            << QStringList { "--uninstall-usb-driver" } << uninstallDriver << QString();
        QTest::newRow("--help wins over the driver")
            << QStringList { "--install-usb-driver", "-h" } << help << QString();
        // The arguments come in the opposite order to the message, whose wording is fixed.
        QTest::newRow("the driver both ways")
            << QStringList { "--uninstall-usb-driver", "--install-usb-driver" } << invalid
            << "--install-usb-driver and --uninstall-usb-driver exclude each other.";
        // A stray word turns the whole request into an error, so the driver action is not
        // returned.
        QTest::newRow("the driver with a stray word")
            << QStringList { "--install-usb-driver", "now" } << invalid << "Unexpected argument 'now'.";
    }

    void requests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, error);
        // Only reads: neither global is checked here, since the result is all in the returned
        // request.
        const OptionRequest request = readOptionArguments(QStringList { "lumetra-upgrade" } + arguments);
        QCOMPARE(int(request.action), action);
        // Rows without an error hold a null QString; it compares equal to an empty one, so either
        // form passes.
        QCOMPARE(request.error, error);
    }

    // What is answered before the application object (no display needed): help, version, and errors; the
    // window system's own options, which the application object takes out, are passed over.
    void answeredBeforeWindowSystem_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // True when the action is anything but Run, so it covers help and version as well as
        // errors.
        QTest::addColumn<bool>("early");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList() << false << QString();
        QTest::newRow("-s") << QStringList { "-s" } << false << QString();
        QTest::newRow("--help") << QStringList { "--help" } << true << QString();
        // -platform takes "xcb" as its value. Were the value not skipped with it, it would count
        // as a stray word.
        QTest::newRow("--version after -platform")
            << QStringList { "-platform", "xcb", "--version" } << true << QString();
        QTest::newRow("stray word") << QStringList { "help" } << true << "Unexpected argument 'help'.";
        QTest::newRow("unknown letter") << QStringList { "-x" } << true << "Unknown option 'x'.";
        QTest::newRow("unknown long") << QStringList { "--bogus" } << true << "Unknown option 'bogus'.";
        // The unknown option stands between one that takes a value and one that takes none, so
        // skipping too much or too little changes the result.
        QTest::newRow("unknown long among the window system's") << QStringList { "-platform", "offscreen",
            "--bogus", "-reverse" } << true << "Unknown option 'bogus'.";
        QTest::newRow("value for a switch")
            << QStringList { "--use-simulator=yes" } << true << "Unexpected value after '--use-simulator'.";
        QTest::newRow("-platform: later") << QStringList { "-platform", "offscreen" } << false << QString();
        QTest::newRow("--platform: later")
            << QStringList { "--platform", "offscreen", "-l" } << false << QString();
        // The toolkit's options are recognised with one dash or two.
        QTest::newRow("--style: later") << QStringList { "--style", "fusion", "-s" } << false << QString();
        // A value joined by "=" uses up no further argument, so -sl is still read as the program's
        // own switches.
        QTest::newRow("-style=: later") << QStringList { "-style=fusion", "-sl" } << false << QString();
        QTest::newRow("X11's own: later") << QStringList { "-display", ":1", "-name", "m4", "-geometry",
            "+0+0", "-nograb" } << false << QString();
        // A value is passed over whatever it looks like: "--bogus" is the window title here,
        // though it is an error when it stands alone.
        QTest::newRow("value that looks like an option: later")
            << QStringList { "-stylesheet", "-x.qss", "-qwindowtitle", "--bogus" } << false << QString();
        QTest::newRow("-reverse with a stray word")
            << QStringList { "-reverse", "help" } << true << "Unexpected argument 'help'.";
        // With no argument left to be its value, --style is not passed over and ends as an unknown
        // option.
        QTest::newRow("--style without its value")
            << QStringList { "-s", "--style" } << true << "Unknown option 'style'.";
    }

    void answeredBeforeWindowSystem()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, early);
        QFETCH(QString, error);
        const OptionRequest request
            = readOptionsBeforeWindowSystem(QStringList { "lumetra-upgrade" } + arguments);
        // Help and version are not told apart here; requests() checks the exact action.
        QCOMPARE(request.action != OptionRequest::Action::Run, early);
        QCOMPARE(request.error, error);
    }

    // Looks for fragments, so the text around them may change freely. It is the check on the
    // wording itself, because answersAndErrors() takes its expected usage from usageText() too. A
    // failure prints the missing fragment.
    void usageNamesOptionsKeysAndExitStatus()
    {
        const QString usage = usageText();
        for (const char* part :
            { "Usage: lumetra-upgrade [options]", "-s, --use-simulator", "-S, --no-use-simulator",
                "-l, --use-log-window", "-h, --help", "--version", "--install-usb-driver",
                "--uninstall-usb-driver", "Return, Enter, Space", "Q, Escape", "Ctrl+L",
                "Exit status:", "  2      an option or argument was not understood", "lumetra-upgrade(1)" })
            QVERIFY2(usage.contains(QLatin1String(part)), part);
    }

    // These end the process, so they run the program. Help and version need no window system.
    void answersAndErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // False makes the run one in which no window system can be reached; true leaves the
        // environment's settings alone.
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        // Product and revision are read from the embedded file, so the expected text follows a
        // change of firmware. The program's own 1.0.0 is written out below and has to be changed
        // by hand.
        const FW_Info firmware = readFwInfoFile(QString::fromUtf8(lumetraEmbeddedFirmwareBin));
        // From the banner this takes the first line and drops its first word: "tool 1.2 beta"
        // would give "1.2 beta".
        const QString version = QStringLiteral("lumetra-upgrade 1.0.0\nEmbedded firmware: %1 revision %2\n"
                                               "Embedded dfu-util: %3\n")
                                    .arg(productShortName(firmware.product.type), firmware.rev,
                                        expectedVersionBanner().section('\n', 0, 0).section(' ', 1));
        const QString usage = usageText();
        // The first newline ends the error message, the second leaves a blank line before the
        // usage. Asked-for usage goes to standard output with status 0; after an error it goes to
        // standard error with status 2.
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
        QTest::newRow("unknown long option without a display")
            << QStringList { "--bogus" } << false << 2 << QString()
            << "lumetra-upgrade: Unknown option 'bogus'." + usageAfter;
        // Names a platform that could not start here, so the expected message can only come from a
        // check made before the window system is opened.
        QTest::newRow("unknown long option after the window system's, without a display")
            << QStringList { "-platform", "xcb", "-s", "--bogus" } << false << 2 << QString()
            << "lumetra-upgrade: Unknown option 'bogus'." + usageAfter;
        QTest::newRow("unknown short option without a display")
            << QStringList { "-x" } << false << 2 << QString()
            << "lumetra-upgrade: Unknown option 'x'." + usageAfter;
        QTest::newRow("value for a switch")
            << QStringList { "--use-simulator=yes" } << true << 2 << QString()
            << "lumetra-upgrade: Unexpected value after '--use-simulator'." + usageAfter;
        // Only Windows needs a driver of its own for the boot-loader.
        QTest::newRow("--install-usb-driver without a display")
            << QStringList { "--install-usb-driver" } << false << 2 << QString()
            << "lumetra-upgrade: --install-usb-driver is not needed on this system\n";
        // Refused with one line and status 2, but without the usage, since the option itself was
        // understood.
        QTest::newRow("--uninstall-usb-driver")
            << QStringList { "--uninstall-usb-driver" } << true << 2 << QString()
            << "lumetra-upgrade: --uninstall-usb-driver is not needed on this system\n";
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
        // A runtime folder is meant for its owner alone. Qt may warn about wider permissions, and
        // such a warning would spoil the exact comparison of standard error.
        QVERIFY(QFile::setPermissions(
            folders.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", folders.filePath("tmp"));
        environment.insert("XDG_RUNTIME_DIR", folders.filePath("runtime"));
        if (!display) {
            // With xcb chosen and no display to connect to, creating the application object would
            // abort the program. A normal exit therefore shows that the answer came earlier.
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
        // A program that opens its window instead of answering would run on, so the wait is
        // limited to 20 s.
        QVERIFY(program.waitForFinished(20000));
        // Checked before the exit code, which means something only after a normal exit.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()), out);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), err);
        // Hidden entries count as well, so a leftover dot file also fails the test.
        QCOMPARE(
            QDir(folders.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }
};

// Creates only a core application, so the tests themselves need no display.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
