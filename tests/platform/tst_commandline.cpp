// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CommandLine.h"

#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>
#endif

// Checks windowsCommandLine row by row: quoting_data lists argument lists with the exact text
// expected for each, and quoting compares the function's result with it. On Windows the expected
// text is then parsed by CommandLineToArgvW as well, so a wrong expectation in the table fails
// too. The program path is the same in every row.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void quoting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("commandLine");
        QTest::newRow("plain") << QStringList { "-d", "0483", "-l" } << "C:\\t\\dfu-util -d 0483 -l";
        QTest::newRow("space") << QStringList { "-D", "C:\\My Files\\fw.bin" }
                               << "C:\\t\\dfu-util -D \"C:\\My Files\\fw.bin\"";
        QTest::newRow("empty") << QStringList { "" } << "C:\\t\\dfu-util \"\"";
        QTest::newRow("tab") << QStringList { "a\tb" } << "C:\\t\\dfu-util \"a\tb\"";
        QTest::newRow("quote") << QStringList { "say \"hi\"" } << "C:\\t\\dfu-util \"say \\\"hi\\\"\"";
        // The argument is a\"b. Its backslash stands before a quote, so it is doubled, and the
        // quote takes one more: three backslashes in the result.
        QTest::newRow("backslashes before a quote")
            << QStringList { "a\\\"b" } << "C:\\t\\dfu-util \"a\\\\\\\"b\"";
        QTest::newRow("backslashes before the closing quote")
            << QStringList { "C:\\dir with space\\" } << "C:\\t\\dfu-util \"C:\\dir with space\\\\\"";
        QTest::newRow("backslashes alone stay")
            << QStringList { "C:\\a\\b\\" } << "C:\\t\\dfu-util C:\\a\\b\\";
    }

    void quoting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, commandLine);
        QCOMPARE(windowsCommandLine(QStringLiteral("C:\\t\\dfu-util"), arguments), commandLine);
#ifdef Q_OS_WIN
        // The system's own parsing gives back exactly what went in.
        int count = 0;
        wchar_t** parsed = ::CommandLineToArgvW(commandLine.toStdWString().c_str(), &count);
        QVERIFY(parsed);
        QStringList back;
        // Entry 0 is the program path, which is not among the arguments.
        for (int i = 1; i < count; ++i)
            back << QString::fromWCharArray(parsed[i]);
        ::LocalFree(parsed);
        QCOMPARE(back, arguments);
#endif
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
