// SPDX-License-Identifier: GPL-3.0-or-later
#include "FirmwareTransfer.h"

#include "ToolProgress.h"
#include "ToolRunner.h"
#include "platform/WorkingDir.h"

#include <QFile>

namespace {

ToolResult runTransfer(ToolCommand command, const QStringList& arguments, const ProgressCallback& onProgress)
{
    if (!onProgress)
        return runTool(command, arguments);
    TransferProgress progress(onProgress);
    return runTool(command, arguments, [&progress](const QByteArray& piece) { progress.feed(piece); });
}

} // namespace

TransferOutcome flashFirmware(
    const QString& imagePath, const ProgressCallback& onProgress, const QString& serial)
{
    const int exitCode = runTransfer(
        ToolCommand::DownloadFirmware, QStringList { imagePath } + serialArguments(serial), onProgress)
                             .exitCode;
    return exitCode == 0 ? TransferOutcome::Succeeded : TransferOutcome::ToolFailed;
}

int readBackFlash(const QString& path, int size, const ProgressCallback& onProgress, const QString& serial)
{
    // An older read-back must never be compared in place of this one.
    removeFileIfExists(path);
    const QStringList arguments = QStringList {
        QStringLiteral("-s"), QStringLiteral("0x08000000:%1").arg(size), QStringLiteral("-U"), path
    } + serialArguments(serial);
    return runTransfer(ToolCommand::UploadFirmware, arguments, onProgress).exitCode;
}

int fileSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(file.size());
}

bool filesEqual(const QString& pathA, const QString& pathB)
{
    const int size = fileSize(pathA);
    if (size <= 0 || fileSize(pathB) != size)
        return false;

    QFile fileA(pathA);
    QFile fileB(pathB);
    if (!fileA.open(QIODevice::ReadOnly) || !fileB.open(QIODevice::ReadOnly))
        return false;
    return fileA.readAll() == fileB.readAll();
}

TransferOutcome verifyFirmware(const QString& referencePath, const QString& uploadPath,
    const ProgressCallback& onProgress, const QString& serial)
{
    // Only the part of the flash that the image covers is read back and compared.
    const int size = fileSize(referencePath);
    if (size <= 0)
        return TransferOutcome::ImageDamaged;
    if (readBackFlash(uploadPath, size, onProgress, serial) != 0 || fileSize(uploadPath) != size)
        return TransferOutcome::ToolFailed;
    return filesEqual(referencePath, uploadPath) ? TransferOutcome::Succeeded : TransferOutcome::Differs;
}
