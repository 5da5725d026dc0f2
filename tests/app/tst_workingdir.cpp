// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "platform/Platform.h"
#include "platform/WorkingDir.h"
#include "resources/EmbeddedResources.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs Qt Test checks on the folder a run works in (choosing, creating, removing and sweeping up),
// on unpacking embedded files into a folder, and on small file, text and platform helpers. Qt Test
// calls initTestCase() first and then the other private slots in order, running each one that has
// a matching _data slot once per row. The global workingDir, created at the start, is shared by
// the privacy, abandoned-folder and tool-path tests; the tests that change or fill folders
// otherwise use their own QTemporaryDir. LogCapture lets them compare log lines exactly, so
// message wording, quoting and order are part of what is checked.
Q_DECLARE_METATYPE(FileId)

namespace {

// Also reads embedded files, through ":resources/..." paths. A file that can't be opened gives an
// empty array, just like an empty file, so a test that must tell the two apart has to check
// existence as well.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The order matters: the extraction test expects its log lines in exactly this sequence.
const QList<FileId> startUpFiles = { FileId::FirmwareDfu, FileId::FirmwareBin, FileId::DfuUtilExe };

} // namespace

class TestWorkingDir : public QObject
{
    Q_OBJECT

private slots:
    // If a check fails here, Qt Test runs none of the test functions, so the later ones may count
    // on workingDir having been created.
    void initTestCase()
    {
        initEmbeddedResources();
        QVERIFY(workingDir.create());
    }

    void theWorkingDirectoryIsPrivate()
    {
        QVERIFY(workingDir.isValid());
        QVERIFY(QFileInfo(workingDir.path()).fileName().startsWith("upgrade_"));
        // sizeof counts the closing NUL, hence the - 1: 8 characters of "upgrade_" plus 6 random
        // ones make 14.
        QCOMPARE(QFileInfo(workingDir.path()).fileName().size(), int(sizeof("upgrade_XXXXXX") - 1));
        const QFile::Permissions perms = QFileInfo(workingDir.path()).permissions();
        QVERIFY(!(perms & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup)));
    }

    void unusableBases_data()
    {
        QTest::addColumn<QString>("base"); // %d: a fresh temporary folder
        QTest::addColumn<qint64>("spaceNeeded");
        QTest::addColumn<QString>("reason");
        // An empty reason stands for a base that must be accepted.
        QTest::newRow("usable") << "%d" << qint64(4096) << "";
        QTest::newRow("empty, as TMPDIR naming a missing folder once made it")
            << "" << qint64(0) << "is not an absolute path";
        QTest::newRow("relative") << "tmp" << qint64(0) << "is not an absolute path";
        QTest::newRow("the root folder") << "/" << qint64(0) << "is the root folder";
        // Same folder as "/", but a plain string comparison with "/" would miss it.
        QTest::newRow("the root folder, written oddly") << "//./" << qint64(0) << "is the root folder";
        QTest::newRow("missing") << "%d/missing" << qint64(0) << "does not exist";
        QTest::newRow("a file") << "%d/file" << qint64(0) << "is not a folder";
        QTest::newRow("read-only") << "%d/read-only" << qint64(0) << "is not writable";
        // 1 << 60 bytes is one EiB, more than the file system under the temporary folder is
        // expected to have free. The same folder passes in the first row with 4096, so only the
        // space differs.
        QTest::newRow("too small") << "%d" << (qint64(1) << 60) << "has too little free space";
    }

    void unusableBases()
    {
        QFETCH(QString, base);
        QFETCH(qint64, spaceNeeded);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        base.replace("%d", dir.path());
        // The unnamed QFile creates the file and closes it again at the end of the statement,
        // leaving an empty file behind. Other tests here use the same idiom.
        QVERIFY(QFile(dir.filePath("file")).open(QIODevice::WriteOnly));
        QVERIFY(QDir(dir.path()).mkdir("read-only"));
        // Mode 0500: the folder can be listed and entered but not written to. It stays empty, so
        // QTemporaryDir can still delete it, which needs write access to the parent only.
        QVERIFY(QFile::setPermissions(dir.filePath("read-only"), QFile::ReadOwner | QFile::ExeOwner));
        if (reason == "is not writable" && ::geteuid() == 0)
            QSKIP("root may write into read-only folders (the program's own test runs this as nobody)");
        const QString found = unusableReason(base, spaceNeeded);
        // Only the start is compared, so text may follow the reason. The empty case needs its own
        // branch because every string starts with an empty one, and startsWith() would then accept
        // any refusal.
        QVERIFY2(reason.isEmpty() ? found.isEmpty() : found.startsWith(reason), qPrintable(found));
    }

    // The first two bases are refused and the third is taken, so the new folder must lie directly
    // in dir. In the permission check, 0x0077 covers read, write and execute for group and others,
    // as QFile::Permissions keeps one hex digit for each class of user.
    void createTakesTheFirstUsableBase()
    {
        QTemporaryDir dir;
        QVERIFY(QFile(dir.filePath("file")).open(QIODevice::WriteOnly));
        WorkingDirectory working;
        LogCapture log;
        QVERIFY(working.create({ dir.filePath("missing"), dir.filePath("file"), dir.path() }, 4096));
        QCOMPARE(QFileInfo(working.path()).path(), dir.path());
        // Why it is not in the first choice, one line for each folder passed over.
        QCOMPARE(log.lines(),
            (QStringList { "Folder passed over for the working directory: \"" + dir.filePath("missing")
                    + "\" does not exist",
                "Folder passed over for the working directory: \"" + dir.filePath("file")
                    + "\" is not a folder" }));
        QVERIFY(QFileInfo(working.path()).fileName().startsWith("upgrade_"));
        // Nobody but its owner may look into it.
        QCOMPARE(int(QFileInfo(working.path()).permissions() & 0x0077), 0);
        // The mark is what later lets removeAbandonedWorkingDirs() recognise the folder: one
        // without it is left alone.
        QVERIFY(QFileInfo(working.path() + '/' + workingDirectoryMarkName).isFile());

        // Everything in it goes with it, and only that: a link inside is removed, not followed.
        QVERIFY(QDir(working.path()).mkpath("dev/1"));
        QVERIFY(QFile(working.path() + "/dev/1/otp.bin").open(QIODevice::WriteOnly));
        // The link's target lies outside the working directory, so its survival shows that
        // remove() deletes the link itself.
        QVERIFY(QFile::link(dir.filePath("file"), working.path() + "/dev/link"));
        // Fetched before remove(), since the object no longer stands for a valid folder
        // afterwards.
        const QString path = working.path();
        working.remove();
        QVERIFY(!working.isValid());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo(dir.filePath("file")).isFile());
    }

    // Its own folder, only with another mode: still this run's to remove, with what is in it.
    void folderWhoseModeChangedIsRemoved_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("opened to others") << 0755;
        QTest::newRow("read-only") << 0500;
        QTest::newRow("no access at all") << 0;
    }

    void folderWhoseModeChangedIsRemoved()
    {
        QFETCH(int, mode);
        QTemporaryDir dir;
        WorkingDirectory working;
        QVERIFY(working.create({ dir.path() }, 0));
        const QString path = working.path();
        QVERIFY(QFile(path + "/uploaded_OTP.bin").open(QIODevice::WriteOnly));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        QCOMPARE(working.problem(), QStringLiteral("changed its owner or permissions"));
        // The reported problem must not stop the removal. Without root rights, entries can't be
        // deleted from a 0500 folder, and a folder with mode 0 can't even be listed, so these rows
        // pass only if access is restored first.
        working.remove();
        QVERIFY(!QFileInfo::exists(path));
    }

    // With no usable base, errorString() joins all the refusals with "; " in the order the bases
    // were given, and path() stays empty.
    void createFailsWithEveryReason()
    {
        QTemporaryDir dir;
        QVERIFY(QFile(dir.filePath("file")).open(QIODevice::WriteOnly));
        WorkingDirectory working;
        QVERIFY(!working.create({ dir.filePath("missing"), dir.filePath("file"), "/" }, 0));
        QVERIFY(!working.isValid());
        QCOMPARE(working.path(), QString());
        QCOMPARE(working.errorString(),
            "\"" + dir.filePath("missing") + "\" does not exist; \"" + dir.filePath("file")
                + "\" is not a folder; \"/\" is the root folder");
        // The failed attempt left nothing behind: only the file made by the test is there.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "file" });
    }

    void onlyAbandonedFoldersAreRemoved_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("abandoned") << "abandoned" << true;
        QTest::newRow("held by a running copy") << "held" << false;
        QTest::newRow("without the mark") << "unmarked" << false;
        // Seven characters follow the prefix instead of six, so matching on "upgrade_" alone would
        // wrongly take this folder.
        QTest::newRow("another name") << "other name" << false;
        // The target has the right name and the mark, so only the fact that the entry is a link
        // protects it.
        QTest::newRow("a link to an abandoned folder") << "link" << false;
        QTest::newRow("a file of that name") << "file" << false;
    }

    void onlyAbandonedFoldersAreRemoved()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QTemporaryDir base;
        QTemporaryDir elsewhere;
        // A QVERIFY that fails in here returns from the lambda only: the test is marked as failed,
        // but its remaining steps still run.
        const auto makeRun = [](const QString& folder, bool marked) {
            QVERIFY(QDir().mkpath(folder + "/dev"));
            QVERIFY(QFile(folder + "/firmware.bin").open(QIODevice::WriteOnly));
            if (marked)
                QVERIFY(QFile(folder + '/' + workingDirectoryMarkName).open(QIODevice::WriteOnly));
        };
        const QString name = kind == "other name" ? "upgrade_AbCdEf7" : "upgrade_AbCdEf";
        const QString folder = base.filePath(name);
        int held = -1;
        if (kind == "link") {
            makeRun(elsewhere.filePath(name), true);
            QVERIFY(QFile::link(elsewhere.filePath(name), folder));
        } else if (kind == "file") {
            QVERIFY(QFile(folder).open(QIODevice::WriteOnly));
        } else {
            makeRun(folder, kind != "unmarked");
        }
        if (kind == "held") {
            // flock() locks belong to the opened descriptor, not to the process, so a second open
            // of the same folder meets the lock even in this process. That lets one process play
            // both the running copy and the sweeper.
            held = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
            QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        }
        // This process's own working directory is held, too.
        QVERIFY(workingDir.isValid());

        const QStringList gone = removeAbandonedWorkingDirs(base.path());
        // Closing releases the lock, so it must come after the sweep; closed earlier, the "held"
        // folder would count as abandoned.
        if (held >= 0)
            ::close(held);
        QCOMPARE(gone, removed ? QStringList { folder } : QStringList());
        // exists() follows links, so in the "link" row this needs both the link and its target to
        // be there still.
        QCOMPARE(QFileInfo::exists(folder), !removed);
        if (kind == "link")
            QVERIFY(QFileInfo::exists(elsewhere.filePath(name) + "/firmware.bin"));
        // This sweeps the real base in which this run's folder lies. The empty list means that the
        // run's own folder was spared, and it also expects no abandoned folder to be lying there.
        QCOMPARE(removeAbandonedWorkingDirs(QFileInfo(workingDir.path()).path()), QStringList());
        QVERIFY(QFileInfo(workingDir.path()).isDir());
    }

    void extractionCopiesOnceAndNeverOverwrites()
    {
        QTemporaryDir dir;
        LogCapture log;
        QVERIFY(extractEmbeddedFilesTo(dir.path(), true, QString(), startUpFiles, true));
        QCOMPARE(log.lines(),
            (QStringList { "Extracted  \"firmware.dfu\"", "Extracted  \"firmware.bin\"",
                "Extracted  \"" + dfuUtilExeName + "\"" }));
        QCOMPARE(fileBytes(dir.path() + "/firmware.bin"), fileBytes(":resources/firmware.bin"));
        QCOMPARE(fileBytes(dir.path() + "/" + dfuUtilExeName), fileBytes(":resources/dfu-util.exe"));
        QVERIFY(!fileBytes(dir.path() + "/firmware.dfu").isEmpty());

        log.clear();
        // All targets exist now. Each of the three files gets its own failure line, so one failure
        // doesn't stop the rest.
        QVERIFY(!extractEmbeddedFilesTo(dir.path(), true, QString(), startUpFiles, true));
        QCOMPARE(log.lines(),
            (QStringList { "Failed to extract  \"firmware.dfu\"", "Failed to extract  \"firmware.bin\"",
                "Failed to extract  \"" + dfuUtilExeName + "\"" }));
        // The same existing files, but with the last argument false they no longer make the call
        // fail.
        QVERIFY(extractEmbeddedFilesTo(dir.path(), true, QString(), startUpFiles, false));
    }

    // Embedded Qt resources are read-only, and the copy takes that over. An unpacked tool
    // therefore has no execute bit until makeExecutable() sets it.
    void copiesKeepTheSourcesPermissions()
    {
        QTemporaryDir dir;
        QVERIFY(extractEmbeddedFilesTo(dir.path(), true, QString(), { FileId::FirmwareBin }, true));
        // The mode bits only: the "User" flags say what this process may do, and root may write anything.
        const auto modeBits = [](const QString& path) {
            return QFile(path).permissions()
                & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeOther);
        };
        QCOMPARE(modeBits(dir.path() + "/firmware.bin"), modeBits(":resources/firmware.bin"));
    }

    void failedExtractionChangesNothing_data()
    {
        QTest::addColumn<FileId>("id");
        QTest::addColumn<QByteArray>("existing"); // null: no file there before
        QTest::newRow("file already there") << FileId::FirmwareBin << QByteArray("mine");
        // This id has a file name in fileTable but nothing embedded to copy, so the target must
        // not appear, not even as an empty file.
        QTest::newRow("no such resource") << FileId::UploadedFw << QByteArray();
    }

    void failedExtractionChangesNothing()
    {
        QFETCH(FileId, id);
        QFETCH(QByteArray, existing);
        QTemporaryDir dir;
        const QString target = dir.path() + "/" + fileTable.value(id);
        if (!existing.isNull()) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(existing);
        }
        LogCapture log;
        QVERIFY(!extractEmbeddedFilesTo(dir.path(), true, QString(), { id }, true));
        QCOMPARE(log.lines(), QStringList { "Failed to extract  \"" + fileTable.value(id) + "\"" });
        // Checked apart from the contents, because fileBytes() gives the same result for a missing
        // file and an empty one.
        QCOMPARE(QFileInfo::exists(target), !existing.isNull());
        QCOMPARE(fileBytes(target), existing.isNull() ? QByteArray() : existing);
    }

    // An invalid folder fails the call even with the last argument false, which tolerates existing
    // files. Three files are asked for, yet only one line is logged, carrying the error text
    // passed in.
    void invalidDirectoryIsReportedOnce()
    {
        LogCapture log;
        QVERIFY(!extractEmbeddedFilesTo(QString(), false, "No space left", startUpFiles, false));
        QCOMPARE(log.lines(), QStringList { "Failed to create temporary directory: \"No space left\"" });
    }

    void toolPathNamesTheUnpackedTool()
    {
        QCOMPARE(toolPath(), workingDir.path() + "/" + dfuUtilExeName);
        // Nothing is overwritten: a tool left by an earlier run of this test goes first.
        removeFileIfExists(toolPath());
        // No folder is passed: the tool has to land in the global workingDir, where toolPath()
        // points.
        QVERIFY(extractEmbeddedFiles({ FileId::DfuUtilExe }, true));
        QVERIFY(QFileInfo::exists(toolPath()));
        // The runner starts "dfu-util" from the tool directory: that must be this very file.
        QCOMPARE(QFileInfo(toolPath()).fileName(), QStringLiteral("dfu-util"));
    }

    void makeExecutable()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/tool";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        LogCapture log;
        // The :: is needed because this slot has the same name as the function under test and
        // would hide it; readTextFile() below is in the same position.
        QVERIFY(::makeExecutable(path));
        const QFile::Permissions perms = QFileInfo(path).permissions();
        QVERIFY(perms & QFile::ExeUser);
        QVERIFY(perms & QFile::ExeGroup);
        QVERIFY(perms & QFile::ExeOther);
        QCOMPARE(
            log.lines(), QStringList { "Changing file permissions to make it executable: \"" + path + "\"" });

        log.clear();
        QVERIFY(!::makeExecutable(dir.path() + "/missing"));
        QCOMPARE(log.lines(QtWarningMsg),
            QStringList {
                "Failed to mark file (doesn't exist) as executable: \"" + dir.path() + "/missing\"" });
    }

    void removeFileIfExistsLeavesDirectories()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + "/upload.bin";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        removeFileIfExists(file);
        QVERIFY(!QFileInfo::exists(file));
        removeFileIfExists(file); // missing: nothing happens
        // The folder is empty, so a call that removes empty folders would succeed on it; it has to
        // survive because it is a folder.
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        removeFileIfExists(dir.path() + "/sub");
        QVERIFY(QFileInfo(dir.path() + "/sub").isDir());
    }

    void readTextFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The explicit length 3 keeps the bytes after the NUL; without it the array would end at
        // "A" and the row would prove nothing.
        QTest::newRow("NUL ends the text") << QByteArray("A\0B", 3) << "A";
        QTest::newRow("empty") << QByteArray() << "";
        // The bytes c3 a9 are one character in UTF-8, and the \r\n must come back unchanged, with
        // no translation of line ends.
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9\r\n") << QString::fromUtf8("caf\xc3\xa9\r\n");
    }

    void readTextFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QFile file(dir.path() + "/text");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(::readTextFile(file.fileName()), text);
    }

    void readTextFileOfMissingFileRaises()
    {
        const QString path = "/nonexistent/settings.json";
        try {
            ::readTextFile(path);
            // Reached only if nothing was thrown. An exception of another type isn't caught here
            // and so can't pass for the expected one.
            QFAIL("no error raised");
        } catch (const ReadTextFileError& error) {
            QCOMPARE(error.message(), "Couldn't open file: " + path);
        }
    }

    // The result is returned and the argument is changed too, so a caller who still needs the
    // original text must copy it first.
    void removeCharacterChangesInPlace()
    {
        QString text = "line 1\r\nline 2\r\n";
        QCOMPARE(removeCharacter(text, QLatin1Char('\r')), QStringLiteral("line 1\nline 2\n"));
        QCOMPARE(text, QStringLiteral("line 1\nline 2\n"));
    }

    void platformNames_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("windows");
        QTest::newRow("0") << 0 << "Linux" << false;
        QTest::newRow("1") << 1 << "macOS" << false;
        QTest::newRow("2") << 2 << "windows" << true;
        QTest::newRow("3") << 3 << "unknown" << false;
        // A number outside the named values gives an empty name, unlike 3, which has the name
        // "unknown".
        QTest::newRow("7") << 7 << "" << false;
    }

    void platformNames()
    {
        QFETCH(int, value);
        QFETCH(QString, name);
        QFETCH(bool, windows);
        QCOMPARE(platformName(static_cast<Platform>(value)), name);
        QCOMPARE(isWindows(static_cast<Platform>(value)), windows);
    }

    void thisBuildIsForLinux() { QCOMPARE(platformId(), Platform::Linux); }
};

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWorkingDir)
#include "tst_workingdir.moc"
