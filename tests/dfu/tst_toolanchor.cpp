// SPDX-License-Identifier: GPL-3.0-or-later
// The program runs only the tool that it unpacked, from the working directory it still owns.
#include "LogCapture.h"
#include "dfu/FirmwareImage.h"
#include "dfu/FirmwareTransfer.h"
#include "dfu/ToolRunner.h"
#include "platform/WorkingDir.h"
#include "resources/EmbeddedResources.h"

#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A tool of someone else's: it leaves a mark when it runs, and pretends to be dfu-util.
bool plantTool(const QString& folder, const QString& marker)
{
    QFile tool(folder + QStringLiteral("/dfu-util"));
    if (!tool.open(QIODevice::WriteOnly))
        return false;
    tool.write("#!/bin/sh\necho planted >> '" + QFile::encodeName(marker) + "'\nexit 0\n");
    tool.close();
    return tool.setPermissions(tool.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A planted tool written over the unpacked one in place: the same file and the same size, its time stamps
// put back to the nanosecond. Only the change time, which no writer can set, still tells.
bool rewriteInPlace(const QString& path, const QString& marker)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before;
    if (::stat(name.constData(), &before) != 0)
        return false;
    QByteArray script = "#!/bin/sh\necho planted >> '" + QFile::encodeName(marker) + "'\nexit 0\n";
    if (script.size() > before.st_size)
        return false;
    script.append(QByteArray(int(before.st_size) - script.size(), '#'));
    // Its mode as it was, also where only the owner's write permission let the writer in.
    QFile tool(path);
    if (::chmod(name.constData(), before.st_mode | S_IWUSR) != 0 || !tool.open(QIODevice::ReadWrite)
        || tool.write(script) != script.size())
        return false;
    tool.close();
    if (::chmod(name.constData(), before.st_mode & 07777) != 0)
        return false;
    const timespec times[2] = { before.st_atim, before.st_mtim };
    struct stat after = {};
    // Within one tick of the file system's clock even the change time would stay: put the stamps back
    // until that tick is over.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (::utimensat(AT_FDCWD, name.constData(), times, 0) != 0 || ::stat(name.constData(), &after) != 0)
            return false;
        if (!sameTime(after.st_ctim, before.st_ctim))
            break;
        QTest::qSleep(1);
    }
    return after.st_dev == before.st_dev && after.st_ino == before.st_ino && after.st_size == before.st_size
        && sameTime(after.st_mtim, before.st_mtim) && !sameTime(after.st_ctim, before.st_ctim);
}

QStringList warnings(const LogCapture& log)
{
    return log.lines(QtWarningMsg);
}

} // namespace

class TestToolAnchor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lostFolderIsMadeAgain_data();
    void lostFolderIsMadeAgain();
    void missingFirmwareIsUnpackedAgain();
    void noFolderNoRunAndOneLine();
    void stalePathsAreFollowedOrRefused();

private:
    QTemporaryDir m_base; // the temporary folder the working directories go to
    QTemporaryDir m_outside; // where a planted tool leaves its mark
    std::unique_ptr<ToolRunner> m_runner; // the program's own mode: anchored to the working directory
};

void TestToolAnchor::initTestCase()
{
    if (!QFileInfo(QStringLiteral("/usr/bin/dfu-util")).isExecutable())
        QSKIP("dfu-util is not installed");
    initEmbeddedResources();
    qputenv("TMPDIR", QFile::encodeName(m_base.path()));
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_base.filePath("no-cache")));
}

void TestToolAnchor::init()
{
    ToolSettings anchored;
    anchored.anchored = true;
    m_runner = std::make_unique<ToolRunner>(anchored);
    QVERIFY(workingDir.create(workingDirectoryBases(), 0));
    QVERIFY(unpackWorkingFiles());
}

void TestToolAnchor::cleanup()
{
    workingDir.remove();
    QFile::remove(m_outside.filePath("marker"));
}

void TestToolAnchor::lostFolderIsMadeAgain_data()
{
    QTest::addColumn<QString>("loss");
    QTest::newRow("removed") << "removed";
    QTest::newRow("removed, made again with a planted tool") << "remade";
    QTest::newRow("removed, made again empty") << "remade empty";
    QTest::newRow("moved away, another folder with a planted tool in its place") << "moved";
    QTest::newRow("opened to others") << "opened";
    QTest::newRow("its tool replaced") << "tool";
    QTest::newRow("its tool rewritten in place, its time stamps put back") << "rewritten";
}

// Whatever became of the folder, the next listing runs the unpacked tool from a new folder; the planted
// one never runs, and the change is logged once, not at every poll.
void TestToolAnchor::lostFolderIsMadeAgain()
{
    QFETCH(QString, loss);
    const QString first = workingDir.path();
    const QString marker = m_outside.filePath("marker");
    LogCapture log;
    QCOMPARE(m_runner->runTool(ToolCommand::ListDevices).exitCode, 0);

    if (loss == "removed" || loss.startsWith("remade")) {
        QVERIFY(QDir(first).removeRecursively());
    } else if (loss == "moved") {
        QVERIFY(QDir().rename(first, first + "-moved"));
    }
    if (loss.startsWith("remade") || loss == "moved") {
        QVERIFY(QDir().mkdir(first));
        QCOMPARE(::chmod(QFile::encodeName(first).constData(), 0700), 0);
    }
    if (loss == "opened")
        QCOMPARE(::chmod(QFile::encodeName(first).constData(), 0777), 0);
    if (loss == "tool")
        QVERIFY(QFile::remove(first + "/dfu-util"));
    if (loss == "remade" || loss == "moved" || loss == "tool")
        QVERIFY(plantTool(first, marker));
    if (loss == "rewritten")
        QVERIFY(rewriteInPlace(first + "/dfu-util", marker));

    for (int poll = 0; poll < 4; ++poll) {
        const ToolResult result = m_runner->runTool(ToolCommand::ListDevices);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!result.toolUnavailable);
    }
    QVERIFY(!QFile::exists(marker));
    QVERIFY(workingDir.path() != first);
    QCOMPARE(QFileInfo(workingDir.path()).path(), m_base.path());
    const QStringList lines = warnings(log);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("The working directory \"" + first + "\" "), qPrintable(lines.first()));
    QVERIFY2(lines.first().endsWith(": unpacked again into \"" + workingDir.path() + '"'),
        qPrintable(lines.first()));
    QCOMPARE(fileBytes(workingDir.path() + "/firmware.bin"), fileBytes(":resources/firmware.bin"));
    // Another folder that stands at the old path now is left as it is, even an empty one.
    if (loss.startsWith("remade") || loss == "moved")
        QCOMPARE(QFileInfo::exists(first + "/dfu-util"), loss != "remade empty");
    if (loss == "remade empty")
        QVERIFY(QFileInfo(first).isDir());
    QDir(first).removeRecursively();
    QDir(first + "-moved").removeRecursively();
}

// The image alone removed: unpacked again in the same folder, once, and the transfers go on.
void TestToolAnchor::missingFirmwareIsUnpackedAgain()
{
    const QString folder = workingDir.path();
    const QString image = folder + "/firmware.bin";
    QVERIFY(QFile::remove(image));
    LogCapture log;
    for (int poll = 0; poll < 3; ++poll)
        QCOMPARE(m_runner->runTool(ToolCommand::ListDevices).exitCode, 0);
    QCOMPARE(workingDir.path(), folder);
    QCOMPARE(fileBytes(image), fileBytes(":resources/firmware.bin"));
    QCOMPARE(warnings(log),
        QStringList {
            "\"firmware.bin\" was missing from the working directory \"" + folder + "\": unpacked again" });

    // Removed right before a download: the download finds it again (no device here, so the tool fails,
    // but it ran with the image; a damaged or missing image would not have started it).
    QVERIFY(QFile::remove(image));
    QCOMPARE(flashFirmware(*m_runner, image, embeddedFirmwareSha256()), TransferOutcome::ToolFailed);
    QVERIFY(log.matching("Start  \"" + folder + "/dfu-util\"").size() == 1);
}

// With no folder to be had, nothing runs and the cause is logged once; when a folder can be made
// again, the tool runs again.
void TestToolAnchor::noFolderNoRunAndOneLine()
{
    const QString first = workingDir.path();
    const QString marker = m_outside.filePath("marker");
    QVERIFY(QDir(first).removeRecursively());
    QVERIFY(QDir().mkdir(first));
    QVERIFY(plantTool(first, marker));
    const QByteArray base = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_base.filePath("missing")));

    LogCapture log;
    for (int poll = 0; poll < 5; ++poll) {
        const ToolResult result = m_runner->runTool(ToolCommand::ListDevices);
        QCOMPARE(result.exitCode, -1);
        QVERIFY(result.toolUnavailable);
    }
    QCOMPARE(flashFirmware(*m_runner, first + "/firmware.bin", embeddedFirmwareSha256()),
        TransferOutcome::ToolFailed);
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(warnings(log).size(), 1);
    QVERIFY2(
        warnings(log).first().startsWith("The working directory \"" + first + "\" can no longer be used"),
        qPrintable(warnings(log).first()));
    QVERIFY(!log.lines().join('\n').contains("Failed to start"));

    qputenv("TMPDIR", base);
    QCOMPARE(m_runner->runTool(ToolCommand::ListDevices).exitCode, 0);
    QCOMPARE(warnings(log).size(), 2);
    QCOMPARE(warnings(log).last(), "Unpacked again into \"" + workingDir.path() + '"');
    QVERIFY(!QFile::exists(marker));
    QDir(first).removeRecursively();
}

// A path taken before the folder was made again names the new folder in a transfer, and no run ever
// names a file in the folder that was given up.
void TestToolAnchor::stalePathsAreFollowedOrRefused()
{
    const QString first = workingDir.path();
    QVERIFY(QDir(first).removeRecursively());
    QVERIFY(QDir().mkdir(first));
    LogCapture log;
    QCOMPARE(m_runner->runTool(ToolCommand::ListDevices).exitCode, 0);
    QCOMPARE(followWorkingDirectory(first + "/firmware.bin"), workingDir.path() + "/firmware.bin");
    QCOMPARE(followWorkingDirectory(first + "x/firmware.bin"), first + "x/firmware.bin");

    const ToolResult result = m_runner->runTool(ToolCommand::DownloadFirmware, { first + "/firmware.bin" });
    QVERIFY(result.toolUnavailable);
    QVERIFY(log.contains("Not started: it names a file in a working directory that was given up: \"" + first
        + "/firmware.bin\""));
    QVERIFY(log.matching("Start ").isEmpty());
    QDir(first).removeRecursively();
}

QTEST_GUILESS_MAIN(TestToolAnchor)
#include "tst_toolanchor.moc"
