// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows side of the platform layer, run under Wine on the build machine.
#include "LogCapture.h"
#include "dfu/ToolRunner.h"
#include "platform/SingleInstance.h"
#include "platform/ToolProcess.h"
#include "platform/WorkingDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <sddl.h>

#include <aclapi.h>

#include <memory>

namespace {

// Sets the stub's environment for one test; the child inherits it.
class StubEnvironment
{
public:
    // Unsets what set() recorded. A failed QVERIFY returns early from the test function, so the
    // clean-up sits in a destructor, or the next test's stub would inherit these values.
    ~StubEnvironment()
    {
        for (const QByteArray& name : m_names)
            qunsetenv(name.constData());
    }
    // Call it before the tool starts, because a child gets its environment at that moment. Setting
    // the same name twice lists it twice, which does no harm: the second unset finds nothing.
    void set(const char* name, const QByteArray& value)
    {
        qputenv(name, value);
        m_names << name;
    }

private:
    QList<QByteArray> m_names;
};

// Hands back the path with native separators and in the file name encoding, ready to be the value
// of an environment variable. The path comes back even if the file could not be opened, so such a
// failure shows only in the checks that follow.
QByteArray writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

} // namespace

class TestWindowsPlatform : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests of this class, so each one uses file names of its own. The rows of
    // runsToTheEnd() write out.txt anew, which works because WriteOnly truncates the file.
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void runsToTheEnd_data()
    {
        QTest::addColumn<QByteArray>("stdoutBytes");
        QTest::addColumn<QByteArray>("stderrText");
        QTest::addColumn<QByteArray>("exitCode");
        QTest::addColumn<bool>("crash");
        QTest::addColumn<QByteArray>("expectedOutput");
        QTest::addColumn<int>("expectedCode");
        // The stub turns each line feed into a carriage return and line feed: the 8 bytes written
        // to the file arrive as 10, and ToolProcess must pass them on unconverted.
        QTest::newRow("lines leave with carriage returns")
            << QByteArray("one\ntwo\n") << QByteArray() << QByteArray("0") << false
            << QByteArray("one\r\ntwo\r\n") << 0;
        // The error text has no line feed, so it is expected back exactly as it was set.
        QTest::newRow("error channel apart") << QByteArray("out\n") << QByteArray("cannot open")
                                             << QByteArray("74") << false << QByteArray("out\r\n") << 74;
        // The status of an access violation. As an int it is negative, -1073741819, and exitCode()
        // must return that same bit pattern.
        QTest::newRow("crash") << QByteArray() << QByteArray() << QByteArray("0") << true << QByteArray()
                               << int(0xC0000005);
        // A child blocks once a pipe is full, so a wait that did not read meanwhile would never
        // see this run end. There is no line feed among the 100000 bytes, so the count stays the
        // same.
        QTest::newRow("more than a pipe holds") << QByteArray(100000, 'x') << QByteArray() << QByteArray("0")
                                                << false << QByteArray(100000, 'x') << 0;
    }

    void runsToTheEnd()
    {
        QFETCH(QByteArray, stdoutBytes);
        QFETCH(QByteArray, stderrText);
        QFETCH(QByteArray, exitCode);
        QFETCH(bool, crash);
        QFETCH(QByteArray, expectedOutput);
        QFETCH(int, expectedCode);
        StubEnvironment environment;
        environment.set("STUB_STDOUT_FILE", writeFile(m_dir.filePath("out.txt"), stdoutBytes));
        if (!stderrText.isEmpty())
            environment.set("STUB_STDERR", stderrText);
        environment.set("STUB_EXIT", exitCode);
        if (crash)
            environment.set("STUB_CRASH", "1");

        ToolProcess process;
        QVERIFY(process.start(QStringLiteral(LUMETRA_TOOL_STUB), {}));
        // Has to be asked before the wait: once the run has ended, the id is expected to be 0
        // again.
        QVERIFY(process.processId() != 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.readAllStandardOutput(), expectedOutput);
        QCOMPARE(process.readAllStandardError(), stderrText);
        QCOMPARE(process.exitStatus(), crash ? QProcess::CrashExit : QProcess::NormalExit);
        QCOMPARE(process.exitCode(), expectedCode);
        QCOMPARE(process.processId(), qint64(0));
    }

    // The stub prints each argument in brackets on a line of its own, so an empty one still shows,
    // as [], and a split one would show as two lines.
    void argumentsArriveUnchanged()
    {
        StubEnvironment environment;
        environment.set("STUB_ARGS", "1");
        // Each of these can go wrong when a list is joined into one Windows command line: the
        // blank needs quotes, the empty argument must not vanish, the inner quote needs escaping,
        // and the last backslash must not escape a closing quote.
        const QStringList arguments { "-D", "C:\\My Files\\fw.bin", "", "a\"b", "end\\" };
        ToolProcess process;
        QVERIFY(process.start(QStringLiteral(LUMETRA_TOOL_STUB), arguments));
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.readAllStandardOutput(),
            QByteArray("[-D]\r\n[C:\\My Files\\fw.bin]\r\n[]\r\n[a\"b]\r\n[end\\]\r\n"));
    }

    // The stub writes at once, sleeps 1500 ms and then exits with 3. A wait of 300 ms must give up
    // without ending it, so that a second wait can still collect the real exit code.
    void timeOutLeavesTheRunGoingAndOutputArrivesInPieces()
    {
        StubEnvironment environment;
        environment.set("STUB_STDOUT_FILE", writeFile(m_dir.filePath("early.txt"), "early\n"));
        environment.set("STUB_SLEEP_MS", "1500");
        environment.set("STUB_EXIT", "3");
        ToolProcess process;
        QByteArray heard;
        // Set before the start, so that the first piece cannot arrive unheard.
        process.setOutputCallback([&heard](const QByteArray& piece) { heard += piece; });
        QVERIFY(process.start(QStringLiteral(LUMETRA_TOOL_STUB), {}));
        QVERIFY(!process.waitForFinished(300));
        // One millisecond leaves practically no time for a late delivery: the piece must have been
        // handed over during the wait that timed out.
        QTRY_COMPARE_WITH_TIMEOUT(heard, QByteArray("early\r\n"), 1);
        QVERIFY(process.waitForFinished(-1));
        QCOMPARE(process.exitCode(), 3);
    }

    // A run that overstays its time is ended by kill(), and one still going when its owner goes is
    // ended with it: neither is left holding the device.
    void endingARunEndsTheTool_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("kill") << false;
        QTest::newRow("owner destroyed") << true;
    }

    void endingARunEndsTheTool()
    {
        QFETCH(bool, destroyed);
        StubEnvironment environment;
        environment.set("STUB_SLEEP_MS", "30000");
        // Held by pointer so that the "owner destroyed" row can end its life in the middle of the
        // test.
        auto process = std::make_unique<ToolProcess>();
        QVERIFY(process->start(QStringLiteral(LUMETRA_TOOL_STUB), {}));
        const DWORD pid = DWORD(process->processId());
        QVERIFY(pid != 0);
        // A handle of the test's own, opened while the id is still known. It keeps the process
        // object, and with it the exit code, available after ToolProcess has let go. Waiting needs
        // SYNCHRONIZE, and reading the code needs the query right.
        const HANDLE tool = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        QVERIFY(tool);
        if (destroyed) {
            process.reset();
        } else {
            process->kill();
            QCOMPARE(process->processId(), qint64(0));
            QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        }
        // With a time of 0 this only looks. A tool that was still shutting down would give
        // WAIT_TIMEOUT, so kill() and the destructor must not return before the process has ended.
        const DWORD waited = ::WaitForSingleObject(tool, 0);
        DWORD code = 0;
        ::GetExitCodeProcess(tool, &code);
        ::CloseHandle(tool);
        // Checked only after the handle is closed, because a failing check leaves the function at
        // once.
        QCOMPARE(waited, DWORD(WAIT_OBJECT_0));
        QCOMPARE(code, DWORD(0xC000013A)); // ended as by Ctrl+C
        // In the "owner destroyed" row the pointer is empty and there is no object left to ask.
        if (process)
            QCOMPARE(process->exitCode(), int(code));
    }

    void startFailureIsReported()
    {
        ToolProcess process;
        QVERIFY(!process.start(m_dir.filePath("missing"), {}));
        QVERIFY(process.errorString().startsWith("Process failed to start"));
    }

    // The runner starts "dfu-util" from the tool directory; the system finds dfu-util.exe, and the
    // execution test passes although the banner arrives with carriage returns.
    void theToolStartsByProgramNameAndItsBannerPasses()
    {
        QTemporaryDir toolDir;
        QVERIFY(QFile::copy(QStringLiteral(LUMETRA_TOOL_STUB), toolDir.filePath("dfu-util.exe")));
        StubEnvironment environment;
        environment.set(
            "STUB_STDOUT_FILE", writeFile(m_dir.filePath("banner.txt"), expectedVersionBanner().toUtf8()));
        ToolSettings settings;
        settings.directory = toolDir.path();
        ToolRunner runner(settings);
        LogCapture log;
        const ToolCheck check = checkToolExecution(runner);
        QVERIFY(check.runs);
        QVERIFY(check.asExpected);
        QVERIFY(log.contains("Result of execution test: status was ok and output: \"as expected\""));
    }

    void workingDirectoryIsTheOwnersAlone()
    {
        WorkingDirectory directory;
        QVERIFY2(directory.create(), qPrintable(directory.errorString()));
        // Both sides are made canonical, because the temporary path may be spelled in different
        // ways, for example through a link.
        QCOMPARE(QFileInfo(directory.path()).dir().canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
        // The anchors make contains() match the whole name: "upgrade_Abc123" fits, while one
        // character more or fewer does not.
        QVERIFY(
            QFileInfo(directory.path()).fileName().contains(QRegularExpression("^upgrade_[A-Za-z0-9]{6}$")));

        // Points into the descriptor that the call allocates. Only the descriptor is freed, and
        // the list may not be used after that.
        PACL acl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        QCOMPARE(::GetNamedSecurityInfoW(QDir::toNativeSeparators(directory.path()).toStdWString().c_str(),
                     SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr, &descriptor),
            DWORD(ERROR_SUCCESS));
        // A null list would mean that everybody has full access, and the loop below could not read
        // it.
        QVERIFY(acl);
        // Every entry lets in this user or the system account (which may open any file anyway): Wine,
        // where it cannot store a folder's own descriptor, shows one made of the two.
        HANDLE token = nullptr;
        QVERIFY(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
        // The first call has no buffer and fails on purpose: it only reports how many bytes the
        // second one needs.
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        QByteArray user(int(size), '\0');
        QVERIFY(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
        ::CloseHandle(token);
        // The SID lies inside the buffer, so `user` must stay alive and unchanged for as long as
        // `self` is used.
        const PSID self = reinterpret_cast<const TOKEN_USER*>(user.constData())->User.Sid;
        PSID system = nullptr;
        // S-1-5-18 is the well-known SID of the local system account.
        QVERIFY(::ConvertStringSidToSidW(L"S-1-5-18", &system));
        // A list without entries would pass the loop unchecked, although it lets nobody in. This
        // flag makes that case fail.
        bool selfAllowed = false;
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            void* entry = nullptr;
            QVERIFY(::GetAce(acl, i, &entry));
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            // Must come before the SID is read: the cast above fits only this type of entry. It
            // also rules out entries that deny access.
            QCOMPARE(int(allowed->Header.AceType), int(ACCESS_ALLOWED_ACE_TYPE));
            // SidStart is just the first DWORD of a SID of variable length, so its address is what
            // the SID functions take.
            const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            selfAllowed = selfAllowed || ::EqualSid(sid, self);
            QVERIFY(::EqualSid(sid, self) || ::EqualSid(sid, system));
        }
        QVERIFY(selfAllowed);
        ::LocalFree(system);
        ::LocalFree(descriptor);

        // Kept apart from the object, because the path is still needed after remove() to see that
        // the folder is gone.
        const QString path = directory.path();
        QVERIFY(QFileInfo::exists(path));
        // A running copy's folder is never taken for an abandoned one.
        QVERIFY(!removeAbandonedWorkingDirs(QDir::tempPath()).contains(path));
        directory.remove();
        QVERIFY(!QFileInfo::exists(path));
    }

    // Only the tool that start-up unpacked may run: a rewritten or replaced one is told apart.
    void changedToolIsNoticed_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("left alone") << "";
        QTest::newRow("rewritten, same size") << "rewrite";
        QTest::newRow("replaced by another file") << "replace";
        QTest::newRow("removed") << "remove";
    }

    // recordFile() has to run before the change, since fileUnchanged() compares the file with what
    // was recorded then. problem() is asked before and after, to show that a changed file does not
    // count as a changed folder.
    void changedToolIsNoticed()
    {
        QFETCH(QString, change);
        WorkingDirectory directory;
        QVERIFY2(directory.create(), qPrintable(directory.errorString()));
        const QString tool = directory.path() + QStringLiteral("/dfu-util.exe");
        writeFile(tool, "unpacked");
        QVERIFY(directory.recordFile(QStringLiteral("dfu-util.exe")));
        QVERIFY(!directory.recordFile(QStringLiteral("missing.exe")));
        QVERIFY(directory.problem().isEmpty());

        QTest::qSleep(20); // a later time stamp
        if (change == QLatin1String("rewrite")) {
            // Eight bytes, as many as "unpacked", so the size alone cannot give the change away.
            writeFile(tool, "planted!");
        } else if (change == QLatin1String("replace")) {
            QVERIFY(QFile::remove(tool));
            // The content is the same as before, so comparing size or bytes would miss this one.
            // It has to be noticed as a different file.
            writeFile(tool, "unpacked");
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(tool));
        }
        QCOMPARE(directory.fileUnchanged(QStringLiteral("dfu-util.exe")), change.isEmpty());
        // Presence is a separate question from being unchanged: a rewritten or replaced tool is
        // still there.
        QCOMPARE(directory.hasFile(QStringLiteral("dfu-util.exe")), change != QLatin1String("remove"));
        // The folder itself is still the one made.
        QVERIFY(directory.problem().isEmpty());
    }

    // One folder for each case: marked and free, which goes; without a mark, which stays; and
    // marked but held open, which stays too.
    void onlyAbandonedFoldersAreRemoved()
    {
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath("upgrade_Abc123"));
        writeFile(base.filePath("upgrade_Abc123/") + workingDirectoryMarkName, "4242\n");
        // A second file beside the mark, so that the removal has to deal with a folder that holds
        // more than its mark.
        writeFile(base.filePath("upgrade_Abc123/firmware.bin"), "image");
        QVERIFY(QDir(base.path()).mkpath("upgrade_NoMark"));
        QVERIFY(QDir(base.path()).mkpath("upgrade_Xyz789"));
        writeFile(base.filePath("upgrade_Xyz789/") + workingDirectoryMarkName, "1\n");
        // The mark held open without sharing, as a running copy holds it.
        const HANDLE held = ::CreateFileW(
            QDir::toNativeSeparators(base.filePath("upgrade_Xyz789/") + workingDirectoryMarkName)
                .toStdWString()
                .c_str(),
            GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        // The handle must stay open across this call. While it does, others may read the mark but
        // cannot open it for writing or delete it.
        const QStringList removed = removeAbandonedWorkingDirs(base.path());
        ::CloseHandle(held);
        QCOMPARE(removed, QStringList { QDir::cleanPath(base.path()) + "/upgrade_Abc123" });
        QVERIFY(!QFileInfo::exists(base.filePath("upgrade_Abc123")));
        QVERIFY(QFileInfo::exists(base.filePath("upgrade_NoMark")));
        QVERIFY(QFileInfo::exists(base.filePath("upgrade_Xyz789")));
    }

    void oneCopyPerMachine()
    {
        // On the heap, so that its claim can be given up while `second` still exists.
        auto first = std::make_unique<SingleInstance>();
        QCOMPARE(first->claim(), SingleInstance::Claim::Claimed);
        SingleInstance second;
        QCOMPARE(second.claim(), SingleInstance::Claim::HeldByAnother);
        QVERIFY(SingleInstance::lockName().startsWith("Global\\"));
        first.reset();
        // Succeeds with `second` still alive, so a refused claim must not keep hold of the lock.
        SingleInstance third;
        QCOMPARE(third.claim(), SingleInstance::Claim::Claimed);
    }
};

QTEST_GUILESS_MAIN(TestWindowsPlatform)
#include "tst_windowsplatform.moc"
