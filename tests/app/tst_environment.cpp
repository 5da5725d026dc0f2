// SPDX-License-Identifier: GPL-3.0-or-later
// The real program in unfriendly surroundings: a temporary folder that cannot take its files, a parent
// that ignores SIGCHLD, no display, a tool that cannot run, folders of killed runs, signals at any moment.
// Whatever happens it runs no dfu-util but its own, writes nothing outside its working directory, ends
// with a code that tells what happened and leaves no folder behind.
#include "DeviceBlocks.h"
#include "ProgramLink.h"
#include "TestPaths.h"
#include "platform/WorkingDirectory.h"
#ifdef LUMETRA_WITH_EMULATOR
#include "EmulatorState.h"
#endif

#include <QDirIterator>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int waitMs = 30000;
constexpr uid_t nobody = 65534;
const QString serial = QStringLiteral("3276376C3432");

bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return false;
    return permissions == QFile::Permissions() || QFile::setPermissions(path, permissions);
}

const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// Mounting needs a mount namespace of our own (and, for a user, a user namespace).
bool canMount()
{
    static const bool possible = [] {
        QTemporaryDir dir;
        QStringList arguments = { "-m", "--propagation", "private" };
        if (::geteuid() != 0)
            arguments << "-r";
        arguments << "sh"
                  << "-c"
                  << "mount -t tmpfs tmpfs \"$0\"" << dir.path();
        QProcess probe;
        probe.start("unshare", arguments);
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
            && probe.exitCode() == 0;
    }();
    return possible;
}

// The program as a child, optionally as "nobody" (for whom permission bits count even when the test is
// root) and with SIGCHLD ignored as some parents leave it.
class ChildProgram : public QProcess
{
public:
    bool asNobody = false;
    bool ignoreSigchld = false;

protected:
    void setupChildProcess() override
    {
        if (ignoreSigchld)
            ::signal(SIGCHLD, SIG_IGN);
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(127);
    }
};

// One test's own world: the folders the program may use, a planted dfu-util first on the PATH that
// leaves a mark when it runs, and (with the emulator) the boot-loader the real tool finds.
class Surroundings
{
public:
    Surroundings()
    {
        for (const char* folder : { "tmp", "runtime", "cache", "home", "bin", "emu" })
            QDir(m_root.path()).mkdir(QLatin1String(folder));
        // As a session's runtime folder is; the toolkit replaces one with other permissions.
        QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Run, it would show in the listing, so the program would find a device through it.
        writeFile(path("bin/dfu-util"),
            "#!/bin/sh\necho \"$@\" >> '" + path("planted-ran").toUtf8() + "'\nexit 1\n", executable);
        m_environment = QProcessEnvironment::systemEnvironment();
#ifdef LUMETRA_WITH_EMULATOR
        EmulatorState emulator(path("emu"));
        emulator.addDevice("dev1", serial);
        emulator.setOtp("dev1", otpBlock(36));
        emulator.setFlash("dev1", firmwareImage(36, "2.0.3", 8192, 5));
        m_environment = emulator.environment(m_environment);
#endif
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_environment.insert("PATH", path("bin") + ':' + m_environment.value("PATH"));
        m_environment.insert("TMPDIR", path("tmp"));
        m_environment.insert("XDG_RUNTIME_DIR", path("runtime"));
        m_environment.insert("XDG_CACHE_HOME", path("cache"));
        m_environment.insert("HOME", path("home"));
        m_environment.remove("LUMETRA_SIMULATOR_STATE");
    }

    bool isValid() const
    {
        return m_root.isValid();
    }
    QString path(const QString& name) const
    {
        return m_root.filePath(name);
    }
    QProcessEnvironment& environment()
    {
        return m_environment;
    }

    // Without a runtime folder the toolkit makes its own, empty, in the temporary folder while it
    // creates the application object (warning "XDG_RUNTIME_DIR not set"): not the program's doing.
    void removeRuntimeFolder()
    {
        m_environment.remove("XDG_RUNTIME_DIR");
        m_toolkitRuntimeFolder = true;
    }

    // Hands everything to "nobody", who runs the program.
    bool giveToNobody() const
    {
        QDirIterator it(m_root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        bool ok = ::chown(QFile::encodeName(m_root.path()).constData(), nobody, nobody) == 0;
        while (it.hasNext())
            ok = ::lchown(QFile::encodeName(it.next()).constData(), nobody, nobody) == 0 && ok;
        return ok;
    }

    // Every file and folder outside the emulated device, with its size.
    QStringList snapshot() const
    {
        QStringList entries;
        QDirIterator it(m_root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next().mid(m_root.path().size() + 1);
            if (entry.startsWith("emu/") || (m_toolkitRuntimeFolder && entry.startsWith("tmp/runtime-")))
                continue;
            entries << QStringLiteral("%1 %2").arg(entry).arg(it.fileInfo().size());
        }
        entries.sort();
        return entries;
    }

    QString plantedToolRuns() const
    {
        QFile file(path("planted-ran"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
    bool m_toolkitRuntimeFolder = false;
};

// What a folder outside the program's reach looks like: the root's own paths that old runs wrote to.
QStringList strayFilesAtTheRoot()
{
    return QDir("/").entryList({ "uploaded_*", "upgrade_*", "firmware.*", "dfu-util" },
        QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace

class TestEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void placeOfTheWorkingDirectory_data();
    void placeOfTheWorkingDirectory();
    void noDisplay();
    void toolThatCannotRun();
    void foldersOfEarlierRuns();
    void secondCopyOfAnotherSession();
    void workingDirectoryLostWhileRunning_data();
    void workingDirectoryLostWhileRunning();
    void workingDirectoryModeChanged_data();
    void workingDirectoryModeChanged();
    void signalLeavesNothingBehind_data();
    void signalLeavesNothingBehind();
    void secondSignalEndsAHungQuery_data();
    void secondSignalEndsAHungQuery();

private:
    void start(const QStringList& arguments = { "-l" }, const QString& programFile = QString());
    bool waitForLog(const QString& text);
    QString log();
    void endWith(int signalNumber);
    QString workingDirIn(const QString& base) const;

    std::unique_ptr<Surroundings> m_world;
    std::unique_ptr<ProgramLink> m_programFile; // the program, under a path of this test's own
    std::unique_ptr<ChildProgram> m_program;
    QStringList m_wrapper; // program and arguments put in front of the program's own
    QByteArray m_log;
    QStringList m_before;
};

void TestEnvironment::init()
{
    m_world = std::make_unique<Surroundings>();
    QVERIFY(m_world->isValid());
    m_programFile = std::make_unique<ProgramLink>(QString::fromUtf8(lumetraProgram));
    QVERIFY(m_programFile->isValid());
    m_program = std::make_unique<ChildProgram>();
    m_wrapper.clear();
    m_log.clear();
    m_before = m_world->snapshot();
}

void TestEnvironment::cleanup()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished();
    }
    m_program.reset();
    m_world.reset();
}

void TestEnvironment::start(const QStringList& arguments, const QString& programFile)
{
    m_program->setProcessEnvironment(m_world->environment());
    m_program->setStandardOutputFile(QProcess::nullDevice());
    const QString program = programFile.isEmpty() ? m_programFile->path() : programFile;
    if (m_wrapper.isEmpty())
        m_program->start(program, arguments);
    else
        m_program->start(m_wrapper.first(), m_wrapper.mid(1) + QStringList { program } + arguments);
    QVERIFY(m_program->waitForStarted());
}

QString TestEnvironment::log()
{
    m_log += m_program->readAllStandardError();
    return QString::fromUtf8(m_log);
}

bool TestEnvironment::waitForLog(const QString& text)
{
    QDeadlineTimer deadline(waitMs);
    while (!log().contains(text)) {
        if (deadline.hasExpired() || m_program->state() == QProcess::NotRunning)
            return log().contains(text);
        m_program->waitForReadyRead(100);
    }
    return true;
}

// Sends the signal; the program must end in order with 128 + its number and take its folder with it.
void TestEnvironment::endWith(int signalNumber)
{
    ::kill(pid_t(m_program->processId()), signalNumber);
    QVERIFY(m_program->waitForFinished(waitMs));
    log();
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 128 + signalNumber);
}

QString TestEnvironment::workingDirIn(const QString& base) const
{
    const QStringList found = QDir(m_world->path(base)).entryList({ "upgrade_*" }, QDir::Dirs | QDir::Hidden);
    return found.size() == 1 ? m_world->path(base + '/' + found.first()) : QString();
}

void TestEnvironment::placeOfTheWorkingDirectory_data()
{
    QTest::addColumn<QString>("temporary"); // what TMPDIR names
    QTest::addColumn<bool>("runtime"); // XDG_RUNTIME_DIR names a usable folder; else it is unset
    QTest::addColumn<bool>("cache"); // XDG_CACHE_HOME names a usable folder; else a missing one
    QTest::addColumn<bool>("ignoreSigchld");
    QTest::addColumn<QString>("place"); // where the working directory must be; empty: the start fails
    QTest::addColumn<QStringList>("message"); // on standard error; %tmp and %cache stand for the paths
    // Where the working directory lands in another folder, the log says why the first was passed over.
    const QString passedOver = QStringLiteral("Folder passed over for the working directory: \"%tmp\" ");

    QTest::newRow("usable temporary folder") << "folder" << true << true << false << "tmp" << QStringList();
    QTest::newRow("parent left SIGCHLD ignored")
        << "folder" << true << true << true << "tmp" << QStringList();
    QTest::newRow("TMPDIR names a missing folder")
        << "missing" << true << true << false << "runtime" << QStringList { passedOver + "does not exist" };
    QTest::newRow("TMPDIR missing, no other folder")
        << "missing" << false << false << false << ""
        << QStringList { "\"%tmp\" does not exist", "\"%cache\" does not exist" };
    QTest::newRow("TMPDIR is a file")
        << "file" << false << true << false << "cache" << QStringList { passedOver + "is not a folder" };
    QTest::newRow("TMPDIR is a file, no other folder")
        << "file" << false << false << false << "" << QStringList { "\"%tmp\" is not a folder" };
    QTest::newRow("TMPDIR read-only") << "read-only" << true << false << false << "runtime"
                                      << QStringList { passedOver + "is not writable" };
    QTest::newRow("TMPDIR read-only, no other folder")
        << "read-only" << false << false << false << "" << QStringList { "\"%tmp\" is not writable" };
    QTest::newRow("TMPDIR mounted noexec")
        << "noexec" << true << false << false << "runtime"
        << QStringList { passedOver + "is on a file system mounted \"noexec\"" };
    QTest::newRow("TMPDIR mounted noexec, no other folder")
        << "noexec" << false << false << false << ""
        << QStringList { "\"%tmp\" is on a file system mounted \"noexec\"" };
    QTest::newRow("TMPDIR full") << "full" << false << true << false << "cache"
                                 << QStringList { passedOver + "has too little free space" };
    QTest::newRow("TMPDIR full, no other folder")
        << "full" << false << false << false << "" << QStringList { "\"%tmp\" has too little free space" };
}

void TestEnvironment::placeOfTheWorkingDirectory()
{
    QFETCH(QString, temporary);
    QFETCH(bool, runtime);
    QFETCH(bool, cache);
    QFETCH(bool, ignoreSigchld);
    QFETCH(QString, place);
    QFETCH(QStringList, message);

    const QString tmp = m_world->path("tmp");
    QProcessEnvironment& environment = m_world->environment();
    if (!runtime)
        m_world->removeRuntimeFolder();
    if (!cache)
        environment.insert("XDG_CACHE_HOME", m_world->path("no-cache"));
    if (temporary == "missing") {
        QVERIFY(QDir(tmp).removeRecursively());
    } else if (temporary == "file") {
        QVERIFY(QDir(tmp).removeRecursively());
        QVERIFY(writeFile(tmp, "not a folder"));
    } else if (temporary == "read-only") {
        QVERIFY(QFile::setPermissions(tmp,
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                | QFile::ExeOther));
        // Root may write anywhere: the program then runs as "nobody".
        if (::geteuid() == 0) {
            QVERIFY(m_world->giveToNobody());
            m_program->asNobody = true;
        }
    } else if (temporary == "noexec" || temporary == "full") {
        if (!canMount())
            QSKIP("no tmpfs can be mounted here (no mount namespace)");
        m_wrapper = QStringList { "unshare", "-m", "--propagation", "private" };
        if (::geteuid() != 0)
            m_wrapper << "-r";
        // A full one: 64 KiB, filled up before the program starts.
        m_wrapper << "sh"
                  << "-c"
                  << "mount -t tmpfs -o \"$0\" tmpfs \"$1\" || exit 99; "
                     "[ \"$0\" = size=64k ] && head -c 1048576 /dev/zero > \"$1/fill\" 2>/dev/null; "
                     "shift; exec \"$@\""
                  << (temporary == "noexec" ? "noexec" : "size=64k") << tmp;
    }
    m_before = m_world->snapshot();
    m_program->ignoreSigchld = ignoreSigchld;
    start();

    if (place.isEmpty()) {
        QVERIFY(m_program->waitForFinished(waitMs));
        const QString text = log();
        QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
        QVERIFY2(m_program->exitCode() == 1, qPrintable(text));
        QVERIFY2(text.contains("Lumetra Firmware Upgrade Tool: Cannot start: there is no folder"),
            qPrintable(text));
        for (QString fragment : qAsConst(message)) {
            fragment.replace("%tmp", tmp).replace("%cache", m_world->path("no-cache"));
            QVERIFY2(text.contains(fragment), qPrintable(fragment + "\n" + text));
        }
        QVERIFY(!text.contains("Starting sm_A"));
    } else {
#ifdef LUMETRA_WITH_EMULATOR
        // The device was listed and identified: the program ran a tool, and it was its own.
        QVERIFY2(waitForLog("SM_B: entered B2"), qPrintable(log()));
#else
        QVERIFY2(waitForLog("Starting sm_A"), qPrintable(log()));
#endif
        const QString text = log();
        for (QString fragment : qAsConst(message)) {
            fragment.replace("%tmp", tmp);
            QCOMPARE(text.count(fragment), 1);
        }
        if (message.isEmpty())
            QVERIFY2(!text.contains("Folder passed over"), qPrintable(text));
        const QString workingDir = workingDirIn(place);
        QVERIFY2(!workingDir.isEmpty(), qPrintable(m_world->snapshot().join('\n')));
        // Nothing new but the working directory.
        QStringList added = m_world->snapshot();
        for (const QString& entry : qAsConst(m_before))
            added.removeOne(entry);
        const QString relative = place + '/' + QFileInfo(workingDir).fileName();
        // The one-copy lock is no file.
        for (const QString& entry : qAsConst(added))
            QVERIFY2(entry.startsWith(relative + ' ') || entry.startsWith(relative + '/'), qPrintable(entry));
        endWith(SIGTERM);
    }
    QCOMPARE(m_world->plantedToolRuns(), QString());
    QCOMPARE(m_world->snapshot(), m_before);
    QCOMPARE(strayFilesAtTheRoot(), QStringList());
}

void TestEnvironment::noDisplay()
{
    QProcessEnvironment& environment = m_world->environment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    start();
    QVERIFY(m_program->waitForFinished(waitMs));
    const QString text = log();
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 1);
    QVERIFY2(text.contains("Lumetra Firmware Upgrade Tool: cannot start: no window can be opened"),
        qPrintable(text));
    QCOMPARE(m_world->plantedToolRuns(), QString());
    QCOMPARE(m_world->snapshot(), m_before);
}

void TestEnvironment::toolThatCannotRun()
{
    // The unpacked tool finds a library it cannot load, as on a system without libusb.
    QVERIFY(QDir().mkpath(m_world->path("broken-lib")));
    QVERIFY(writeFile(m_world->path("broken-lib/libusb-1.0.so.0"), "not a library"));
    m_world->environment().insert("LD_LIBRARY_PATH", m_world->path("broken-lib"));
    m_before = m_world->snapshot();
    start();
    QVERIFY2(waitForLog("The tool cannot run, so no device is looked for"), qPrintable(log()));
    endWith(SIGTERM);

    const QString text = log();
    // The tool's own reason, once; and no polling that would repeat it.
    QCOMPARE(text.count("Standard error of"), 1);
    QCOMPARE(text.count("libusb-1.0.so.0"), 1);
    QVERIFY(!text.contains("Starting sm_A"));
    QCOMPARE(m_world->plantedToolRuns(), QString());
    QCOMPARE(m_world->snapshot(), m_before);
}

void TestEnvironment::foldersOfEarlierRuns()
{
    const auto makeRun = [this](const QString& folder, bool marked) {
        QVERIFY(QDir().mkpath(m_world->path(folder + "/dev/1")));
        QVERIFY(writeFile(m_world->path(folder + "/firmware.bin"), QByteArray(4096, 'f')));
        QVERIFY(writeFile(m_world->path(folder + "/dev/1/otp.bin"), QByteArray(512, 'o')));
        if (marked)
            QVERIFY(writeFile(m_world->path(folder + '/' + workingDirectoryMarkName), "1\n"));
    };
    QVERIFY(QDir().mkpath(m_world->path("outside")));
    QVERIFY(writeFile(m_world->path("outside/keep.txt"), "keep"));

    // A copy of the program that runs all along, in the same folders: another program file (an older
    // installation), so that the one-copy lock, named after the file, does not keep this one out.
    const ProgramLink otherFile(QString::fromUtf8(lumetraProgram));
    QVERIFY(otherFile.isValid());
    start({ "-l" }, otherFile.path());
    QVERIFY2(waitForLog("Starting sm_A"), qPrintable(log()));
    const QString running = workingDirIn("tmp");
    QVERIFY(!running.isEmpty());
    auto first = std::move(m_program);
    const QByteArray firstLog = m_log;

    makeRun("tmp/upgrade_Dead01", true);
    // A link inside an abandoned folder goes, what it points to stays.
    QVERIFY(QFile::link(m_world->path("outside/keep.txt"), m_world->path("tmp/upgrade_Dead01/link")));
    QVERIFY(QFile::link(m_world->path("outside"), m_world->path("tmp/upgrade_Dead01/dev/linked-folder")));
    makeRun("runtime/upgrade_Dead02", true);
    makeRun("tmp/upgrade_Held01", true);
    makeRun("tmp/upgrade_NoMark", false);
    makeRun("tmp/upgrade_TooLong7", true);
    makeRun("outside/upgrade_Target", true);
    QVERIFY(QFile::link(m_world->path("outside/upgrade_Target"), m_world->path("tmp/upgrade_Linked")));
    const bool root = ::geteuid() == 0;
    if (root) {
        makeRun("tmp/upgrade_Other1", true);
        const QString other = m_world->path("tmp/upgrade_Other1");
        QVERIFY(::chown(QFile::encodeName(other).constData(), nobody, nobody) == 0);
    }
    // Held as a running copy holds its folder.
    const int held
        = ::open(QFile::encodeName(m_world->path("tmp/upgrade_Held01")).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
    const QStringList kept
        = m_world->snapshot().filter(QRegularExpression("^(tmp/upgrade_(Held01|NoMark|TooLong7|"
                                                        "Linked|Other1)|outside)"));

    m_program = std::make_unique<ChildProgram>();
    m_log.clear();
    start();
    QVERIFY2(waitForLog("Starting sm_A"), qPrintable(log()));
    ::close(held);
    const QString second = log();
    QCOMPARE(second.count("Removed the working directory of an earlier run:"), 2);
    QVERIFY(second.contains(
        "Removed the working directory of an earlier run: \"" + m_world->path("tmp/upgrade_Dead01")));
    QVERIFY(second.contains(
        "Removed the working directory of an earlier run: \"" + m_world->path("runtime/upgrade_Dead02")));
    QVERIFY(QFileInfo(running).isDir());
    QVERIFY(QFileInfo::exists(running + '/' + workingDirectoryMarkName));
    QVERIFY(!QFileInfo::exists(m_world->path("tmp/upgrade_Dead01")));
    QVERIFY(!QFileInfo::exists(m_world->path("runtime/upgrade_Dead02")));
    QStringList now = m_world->snapshot().filter(QRegularExpression("^(tmp/upgrade_(Held01|NoMark|TooLong7|"
                                                                    "Linked|Other1)|outside)"));
    QCOMPARE(now, kept);

    endWith(SIGTERM);
    m_program = std::move(first);
    m_log = firstLog;
    endWith(SIGTERM);
    QVERIFY(!QFileInfo::exists(running));
    QCOMPARE(m_world->plantedToolRuns(), QString());
}

// A copy started by sudo (no runtime folder, another temporary folder) while the desktop's copy runs:
// it says that a copy runs, starts nothing, and the running copy brings its window forward.
void TestEnvironment::secondCopyOfAnotherSession()
{
    start();
    QVERIFY2(waitForLog("Starting sm_A"), qPrintable(log()));
    auto first = std::move(m_program);
    const QByteArray firstLog = m_log;

    QVERIFY(QDir().mkpath(m_world->path("sudo-tmp")));
    m_world->environment().insert("TMPDIR", m_world->path("sudo-tmp"));
    m_world->removeRuntimeFolder();
    m_program = std::make_unique<ChildProgram>();
    m_log.clear();
    start();
    QVERIFY2(waitForLog("is already running"), qPrintable(log()));
    // Its message box waits for the user; a termination signal ends it as well.
    ::kill(pid_t(m_program->processId()), SIGTERM);
    QVERIFY(m_program->waitForFinished(waitMs));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QVERIFY2(!log().contains("Will use"), qPrintable(log()));
    QVERIFY(QDir(m_world->path("sudo-tmp")).entryList({ "upgrade_*" }, QDir::Dirs).isEmpty());

    m_program = std::move(first);
    m_log = firstLog;
    QVERIFY2(waitForLog("Another copy was started: bringing the window to the front"), qPrintable(log()));
    endWith(SIGTERM);
    QCOMPARE(m_world->plantedToolRuns(), QString());
}

void TestEnvironment::workingDirectoryLostWhileRunning_data()
{
    QTest::addColumn<bool>("wholeFolder");
    QTest::newRow("removed by a temp cleaner, made again by another with a dfu-util of theirs") << true;
    QTest::newRow("only firmware.bin removed") << false;
}

// The program goes on with the tool and image it unpacked, in a folder it owns: once, in the log,
// never a planted tool, never a "Failed to start" at every poll, and the device stays connected.
void TestEnvironment::workingDirectoryLostWhileRunning()
{
    QFETCH(bool, wholeFolder);
    start();
#ifdef LUMETRA_WITH_EMULATOR
    QVERIFY2(waitForLog("SM_B: entered B2"), qPrintable(log()));
#else
    QVERIFY2(waitForLog("Starting sm_A"), qPrintable(log()));
#endif
    const QString first = workingDirIn("tmp");
    QVERIFY(!first.isEmpty());
    if (wholeFolder) {
        QVERIFY(QDir(first).removeRecursively());
        QVERIFY(QDir().mkdir(first));
        QVERIFY(QFile::copy(m_world->path("bin/dfu-util"), first + "/dfu-util"));
    } else {
        QVERIFY(QFile::remove(first + "/firmware.bin"));
    }
    const QString change = wholeFolder
        ? "The working directory \"" + first + "\" was replaced by another folder: unpacked again into"
        : "\"firmware.bin\" was missing from the working directory";
    QVERIFY2(waitForLog(change), qPrintable(log()));
    // Four polls at least.
    const int before = log().size();
    QTest::qWait(2500);
    const QString text = log();
    QCOMPARE(text.count(change), 1);
    QVERIFY2(!text.contains("Failed to start"), qPrintable(text));
    QVERIFY2(!text.mid(before).contains("SM_B: entered B1"), qPrintable(text));
    QCOMPARE(m_world->plantedToolRuns(), QString());
    const QStringList folders = QDir(m_world->path("tmp")).entryList({ "upgrade_*" }, QDir::Dirs);
    QCOMPARE(folders.size(), wholeFolder ? 2 : 1);
    endWith(SIGTERM);
    // Its own folder goes; the one made by another is left alone.
    QCOMPARE(QDir(m_world->path("tmp")).entryList({ "upgrade_*" }, QDir::Dirs).size(), wholeFolder ? 1 : 0);
    QCOMPARE(QFileInfo::exists(first + "/dfu-util"), wholeFolder);
    QCOMPARE(m_world->plantedToolRuns(), QString());
}

void TestEnvironment::workingDirectoryModeChanged_data()
{
    QTest::addColumn<bool>("earlierRun"); // the folder is an earlier run's, else this run's own
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("asUser"); // run as "nobody" when the test is root, for whom modes count
    QTest::newRow("opened to others while running") << false << 0755 << false;
    QTest::newRow("made read-only while running") << false << 0500 << true;
    QTest::newRow("an earlier run's, made read-only") << true << 0500 << true;
}

// A folder whose mode was changed is still ours: this run removes it once it no longer uses it, and a
// later start removes one that a killed run left.
void TestEnvironment::workingDirectoryModeChanged()
{
    QFETCH(bool, earlierRun);
    QFETCH(int, mode);
    QFETCH(bool, asUser);
    const QString earlier = m_world->path("tmp/upgrade_Dead03");
    if (earlierRun) {
        QVERIFY(QDir().mkpath(earlier));
        QVERIFY(writeFile(earlier + "/firmware.bin", QByteArray(4096, 'f')));
        QVERIFY(writeFile(earlier + '/' + workingDirectoryMarkName, "1\n"));
    }
    if (asUser && ::geteuid() == 0) {
        QVERIFY(m_world->giveToNobody());
        m_program->asNobody = true;
    }
    if (earlierRun)
        QCOMPARE(::chmod(QFile::encodeName(earlier).constData(), mode_t(mode)), 0);
    m_before = m_world->snapshot();
    start();
#ifdef LUMETRA_WITH_EMULATOR
    QVERIFY2(waitForLog("SM_B: entered B2"), qPrintable(log()));
#else
    QVERIFY2(waitForLog("Starting sm_A"), qPrintable(log()));
#endif
    if (earlierRun) {
        QVERIFY2(log().contains("Removed the working directory of an earlier run: \"" + earlier + '"'),
            qPrintable(log()));
        QVERIFY(!QFileInfo::exists(earlier));
    } else {
        const QString first = workingDirIn("tmp");
        QVERIFY(!first.isEmpty());
        QCOMPARE(::chmod(QFile::encodeName(first).constData(), mode_t(mode)), 0);
        QVERIFY2(waitForLog("The working directory \"" + first
                     + "\" changed its owner or permissions: unpacked again into"),
            qPrintable(log()));
        QTRY_VERIFY(!QFileInfo::exists(first));
    }
    endWith(SIGTERM);
    QCOMPARE(QDir(m_world->path("tmp")).entryList({ "upgrade_*" }, QDir::Dirs | QDir::Hidden), QStringList());
    QCOMPARE(m_world->plantedToolRuns(), QString());
}

void TestEnvironment::signalLeavesNothingBehind_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("after"); // the log line after which the signal is sent

    const QString early = QStringLiteral("Will use real device");
    const QString unpacked = QStringLiteral("Extracted  \"dfu-util\"");
    const QString running = QStringLiteral("Starting sm_A");
    QTest::newRow("SIGTERM before the working directory exists") << int(SIGTERM) << early;
    QTest::newRow("SIGTERM while start-up unpacks") << int(SIGTERM) << unpacked;
    QTest::newRow("SIGTERM while running") << int(SIGTERM) << running;
    QTest::newRow("SIGINT while running") << int(SIGINT) << running;
    QTest::newRow("SIGHUP while start-up unpacks") << int(SIGHUP) << unpacked;
    QTest::newRow("SIGHUP while running") << int(SIGHUP) << running;
    QTest::newRow("SIGQUIT while start-up unpacks") << int(SIGQUIT) << unpacked;
    QTest::newRow("SIGQUIT while running") << int(SIGQUIT) << running;
}

void TestEnvironment::signalLeavesNothingBehind()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, after);
    start();
    QVERIFY2(waitForLog(after), qPrintable(log()));
    endWith(signalNumber);
    QCOMPARE(m_world->snapshot(), m_before);
    QCOMPARE(m_world->plantedToolRuns(), QString());
}

void TestEnvironment::secondSignalEndsAHungQuery_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("hangIn");
    QTest::newRow("listing hangs, SIGTERM twice") << int(SIGTERM) << "list";
    QTest::newRow("identification hangs, SIGINT twice") << int(SIGINT) << "upload";
}

void TestEnvironment::secondSignalEndsAHungQuery()
{
#ifndef LUMETRA_WITH_EMULATOR
    QSKIP("the boot-loader emulator is not built");
#else
    QFETCH(int, signalNumber);
    QFETCH(QString, hangIn);
    // The program's own tool gets stuck where the row says, in a device that never answers.
    EmulatorState emulator(m_world->path("emu"));
    emulator.addFault("dev1", "hang " + hangIn);
    start();
    QVERIFY2(waitForLog("Starting sm_A"), qPrintable(log()));
    const QString hungFile = emulator.path("dev1", "hung");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(hungFile), waitMs);
    QFile pidFile(hungFile);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t hung = pid_t(pidFile.readAll().trimmed().toInt());
    QVERIFY(hung > 0);

    ::kill(pid_t(m_program->processId()), signalNumber);
    // The shutdown has waited its two seconds and now waits for the worker, which waits for the tool.
    QVERIFY2(waitForLog("SM_A: Waiting in dtor"), qPrintable(log()));
    QCOMPARE(m_program->state(), QProcess::Running);
    QCOMPARE(::kill(hung, 0), 0);

    endWith(signalNumber);
    QVERIFY(::kill(hung, 0) != 0);
    // Ended by the second signal, not by the run's own time-out.
    QVERIFY2(!log().contains("overstays its time-out"), qPrintable(log()));
    QCOMPARE(m_world->snapshot(), m_before);
    QCOMPARE(m_world->plantedToolRuns(), QString());
#endif
}

QTEST_GUILESS_MAIN(TestEnvironment)
#include "tst_environment.moc"
