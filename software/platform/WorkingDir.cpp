// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/WorkingDir.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// Keeps the embedded firmware and tool unpacked in one temporary directory and hands out paths
// into it. unpackWorkingFiles copies them from the Qt resources, makes the tool executable and
// records it in the shared workingDir. ensureWorkingDirectory later relies on that record: it
// restores missing firmware in place, or moves everything to a new directory when the old one or
// its tool can no longer be used. Paths handed out before such a move are translated by
// followWorkingDirectory.
WorkingDirectory workingDir;

namespace {

// Executables carry no extension here, and the runner starts "dfu-util" from the tool directory.
#ifdef Q_OS_WIN
const QString toolFileName = QStringLiteral("dfu-util.exe");
#else
const QString toolFileName = QStringLiteral("dfu-util");
#endif

// The tool's resource keeps its Windows name on every platform.
QString resourceName(FileId id, const QString& fileName)
{
    return id == FileId::DfuUtilExe ? QStringLiteral("dfu-util.exe") : fileName;
}

} // namespace

const QString dfuUtilExeName = toolFileName;
const QString firmwareDfuName = QStringLiteral("firmware.dfu");
const QString firmwareBinName = QStringLiteral("firmware.bin");
const QString uploadedFwName = QStringLiteral("uploaded_FW.bin");
const QString uploadedFwInfoName = QStringLiteral("uploaded_FW_info.bin");
const QString uploadedOtpName = QStringLiteral("uploaded_OTP.bin");

// Must stay below the name constants: objects in one source file are initialised in order of
// definition, and this table copies their values.
const QMap<FileId, QString> fileTable = {
    { FileId::DfuUtilExe, dfuUtilExeName },
    { FileId::FirmwareDfu, firmwareDfuName },
    { FileId::FirmwareBin, firmwareBinName },
    { FileId::UploadedFw, uploadedFwName },
    { FileId::UploadedFwInfo, uploadedFwInfoName },
    { FileId::UploadedOtp, uploadedOtpName },
};

QString workingFilePath(const QString& name)
{
    // Callers have to expect an empty string, the sign that there is no valid directory.
    return workingDir.isValid() ? workingDir.path() + QLatin1Char('/') + name : QString();
}

namespace {

// QFile::copy syncs every file to disk before it renames it into place. These files live in a
// temporary directory that is removed at exit, so that wait (milliseconds a file, far more on a busy
// disk) would only delay the window. As QFile::copy does, this never overwrites a file, leaves
// nothing behind when it fails and gives the copy the permissions of its source.
bool copyFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(target);
    // NewOnly refuses an existing target, and this return comes before the remove() below, so a
    // file already there stays untouched.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    char buffer[16384];
    bool ok = true;
    // A read error gives -1, which enters the body and ends the loop through ok; 0 is the normal
    // end. A file of 20000 bytes takes reads of 16384 and 3616, then 0.
    for (qint64 got; ok && (got = in.read(buffer, sizeof buffer)) != 0;)
        ok = got > 0 && out.write(buffer, got) == got;
    // Closing flushes buffered data, so a write error may show only now; the error is therefore
    // checked afterwards.
    out.close();
    ok = ok && out.error() == QFileDevice::NoError && out.setPermissions(in.permissions());
    if (!ok)
        out.remove();
    return ok;
}

} // namespace

bool extractEmbeddedFilesTo(const QString& dirPath, bool dirValid, const QString& dirError,
    const QList<FileId>& fileIds, bool allMustSucceed)
{
    if (!dirValid) {
        qInfo() << "Failed to create temporary directory:" << dirError;
        return false;
    }
    bool allOk = true;
    for (const FileId id : fileIds) {
        const QString name = fileTable.value(id);
        const QString source = QStringLiteral(":resources/") + resourceName(id, name);
        const QString target = dirPath + QLatin1Char('/') + name;
        // An id without a table entry yields an empty name and counts as a failure. The loop still
        // goes on to the remaining files.
        if (!name.isEmpty() && copyFile(source, target)) {
            qDebug() << "Extracted " << name;
        } else {
            qInfo() << "Failed to extract " << name;
            allOk = false;
        }
    }
    // Without allMustSucceed, failed files are only logged; an invalid directory returns false
    // either way.
    return allMustSucceed ? allOk : true;
}

bool extractEmbeddedFiles(const QList<FileId>& fileIds, bool allMustSucceed)
{
    return extractEmbeddedFilesTo(
        workingDir.path(), workingDir.isValid(), workingDir.errorString(), fileIds, allMustSucceed);
}

bool unpackWorkingFiles()
{
    // The order matters: the tool must exist before its permissions change, and it is recorded
    // only after that. Since copyFile never overwrites, this needs a directory that does not hold
    // the files yet.
    return extractEmbeddedFiles({ FileId::FirmwareDfu, FileId::FirmwareBin, FileId::DfuUtilExe }, true)
        && makeExecutable(toolPath()) && workingDir.recordFile(dfuUtilExeName);
}

namespace {

// Logs `text` unless it is what was logged last; an empty text only clears the memory.
void reportOnce(const QString& text)
{
    // Only the latest text is remembered, so A, A, B, A is logged as A, B, A.
    if (text == workingDir.reported())
        return;
    workingDir.setReported(text);
    if (!text.isEmpty())
        qWarning().noquote() << text;
}

// The firmware files are only read; one that went missing is unpacked again from the program.
QString restoreFirmwareFiles()
{
    // The result is the problem's text, empty when both files are in place.
    QStringList restored;
    for (const FileId id : { FileId::FirmwareBin, FileId::FirmwareDfu }) {
        const QString name = fileTable.value(id);
        if (workingDir.hasFile(name))
            continue;
        if (!extractEmbeddedFiles({ id }, true))
            return QStringLiteral(
                "\"%1\" is missing from the working directory \"%2\" and cannot be unpacked again")
                .arg(name, workingDir.path());
        restored << name;
    }
    if (!restored.isEmpty())
        qWarning().noquote() << QStringLiteral(
            "\"%1\" was missing from the working directory \"%2\": unpacked again")
                                    .arg(restored.join(QStringLiteral("\", \"")), workingDir.path());
    return QString();
}

} // namespace

bool ensureWorkingDirectory()
{
    // Kept for the final warning, since workingDir.path() names the new directory by then.
    const QString path = workingDir.path();
    QString problem = workingDir.problem();
    // A changed tool condemns the whole directory, whereas a missing firmware file is merely
    // replaced.
    if (problem.isEmpty() && !workingDir.fileUnchanged(dfuUtilExeName))
        problem = QStringLiteral("holds a tool that is not the one unpacked");
    if (problem.isEmpty()) {
        const QString missing = restoreFirmwareFiles();
        reportOnce(missing);
        return missing.isEmpty();
    }
    if (workingDir.isValid()) {
        // Never used again: not even its files are named to the tool.
        workingDir.addFormerPath(path);
        workingDir.remove();
    }
    // Taken from the list because path may be empty here, for instance after an earlier attempt
    // failed and removed its directory. With no former path, value(-1) gives an empty string.
    const QString former = workingDir.formerPaths().value(workingDir.formerPaths().size() - 1);
    if (!workingDir.create(workingDirectoryBases(), workingSpaceNeeded()) || !unpackWorkingFiles()) {
        // A valid directory at this point means that create() worked and unpacking failed. This
        // has to be read before remove() below.
        const QString error = workingDir.isValid() ? QStringLiteral("cannot hold the unpacked files")
                                                   : workingDir.errorString();
        workingDir.remove();
        reportOnce(QStringLiteral("The working directory \"%1\" can no longer be used and no new one can be "
                                  "made (%2): the tool is not started")
                       .arg(former, error));
        return false;
    }
    if (!path.isEmpty()) {
        qWarning().noquote() << QStringLiteral("The working directory \"%1\" %2: unpacked again into \"%3\"")
                                    .arg(path, problem, workingDir.path());
    } else {
        qWarning().noquote() << QStringLiteral("Unpacked again into \"%1\"").arg(workingDir.path());
    }
    // Forgets the last report, so that the same failure is logged again if it returns after this
    // recovery.
    workingDir.setReported(QString());
    return true;
}

QString followWorkingDirectory(const QString& path)
{
    if (!workingDir.isValid())
        return path;
    for (const QString& former : workingDir.formerPaths()) {
        // With former "/tmp/a" and current "/tmp/b", "/tmp/a/firmware.bin" keeps its tail from
        // index 6 and becomes "/tmp/b/firmware.bin". The slash in the test keeps "/tmp/ab/x" from
        // matching.
        if (path.startsWith(former + QLatin1Char('/')))
            return workingDir.path() + path.mid(former.size());
    }
    return path;
}

bool inFormerWorkingDirectory(const QString& path)
{
    for (const QString& former : workingDir.formerPaths()) {
        if (path.startsWith(former + QLatin1Char('/')))
            return true;
    }
    return false;
}

QString toolPath()
{
    return workingDir.isValid() ? QStringLiteral("%1/%2").arg(workingDir.path(), dfuUtilExeName) : QString();
}

qint64 workingSpaceNeeded()
{
    // Sizes come from the resources, so nothing need be unpacked yet. A 100 KiB DFU file, a 100
    // KiB image and a 200 KiB tool need 100 + 2 * 100 + 200 + 64 = 564 KiB.
    const auto size = [](FileId id) {
        return QFileInfo(QStringLiteral(":resources/") + resourceName(id, fileTable.value(id))).size();
    };
    // The read-back is as large as the image; the identification uploads take 2560 bytes.
    return size(FileId::FirmwareDfu) + 2 * size(FileId::FirmwareBin) + size(FileId::DfuUtilExe) + 64 * 1024;
}

bool makeExecutable(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        qWarning() << "Failed to mark file (doesn't exist) as executable:" << path;
        return false;
    }
    qDebug() << "Changing file permissions to make it executable:" << path;
    // The execute bits are added to the present ones, because copyFile passed on the resource's
    // permissions, which are read-only.
    return file.setPermissions(
        file.permissions() | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

void removeFileIfExists(const QString& path)
{
    // A directory at this path is left alone, and a failed removal is not reported.
    const QFileInfo info(path);
    if (info.exists() && info.isFile())
        QFile::remove(path);
}

ReadTextFileError::ReadTextFileError(const QString& message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

QString readTextFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReadTextFileError(QStringLiteral("Couldn't open file: %1").arg(path));
    const QByteArray bytes = file.readAll();
    // Text ends at the first NUL byte, so "ab", NUL, "cd" reads as "ab".
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

bool readWholeFile(const QString& path, QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    // readAll() does not report failure itself, so the file's error state decides. On false after
    // a successful open, bytes may hold a partial read; when the open fails it keeps its old
    // content.
    return file.error() == QFileDevice::NoError;
}

QString removeCharacter(QString& text, QChar character)
{
    // Changes the caller's string in place as well as returning it.
    text.remove(character, Qt::CaseSensitive);
    return text;
}
