// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/WorkingDir.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    char buffer[16384];
    bool ok = true;
    for (qint64 got; ok && (got = in.read(buffer, sizeof buffer)) != 0;)
        ok = got > 0 && out.write(buffer, got) == got;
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
        if (!name.isEmpty() && copyFile(source, target)) {
            qDebug() << "Extracted " << name;
        } else {
            qInfo() << "Failed to extract " << name;
            allOk = false;
        }
    }
    return allMustSucceed ? allOk : true;
}

bool extractEmbeddedFiles(const QList<FileId>& fileIds, bool allMustSucceed)
{
    return extractEmbeddedFilesTo(
        workingDir.path(), workingDir.isValid(), workingDir.errorString(), fileIds, allMustSucceed);
}

QString toolPath()
{
    return workingDir.isValid() ? QStringLiteral("%1/%2").arg(workingDir.path(), dfuUtilExeName) : QString();
}

qint64 workingSpaceNeeded()
{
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
    return file.setPermissions(
        file.permissions() | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

void removeFileIfExists(const QString& path)
{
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
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

QString removeCharacter(QString& text, QChar character)
{
    text.remove(character, Qt::CaseSensitive);
    return text;
}
