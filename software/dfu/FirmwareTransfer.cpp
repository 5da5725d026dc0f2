// SPDX-License-Identifier: GPL-3.0-or-later
#include "FirmwareTransfer.h"

#include "DiskRoom.h"
#include "FirmwareImage.h"
#include "ToolProgress.h"
#include "ToolRunner.h"
#include "platform/WorkingDir.h"

#include <QDebug>

namespace {

ToolResult runTransfer(
    ToolRunner& runner, ToolCommand command, const QStringList& arguments, const ProgressCallback& onProgress)
{
    if (!onProgress)
        return runner.runTool(command, arguments);
    TransferProgress progress(onProgress);
    return runner.runTool(command, arguments, [&progress](const QByteArray& piece) { progress.feed(piece); });
}

} // namespace

TransferOutcome flashFirmware(ToolRunner& runner, const QString& imagePath, const QByteArray& imageSha256,
    const ProgressCallback& onProgress, const QString& serial)
{
    // A working directory made again since the caller took its path holds the image now.
    if (!runner.prepareToolRun())
        return TransferOutcome::ToolFailed;
    const QString image = followWorkingDirectory(imagePath);
    if (!firmwareImageIntact(image, imageSha256)) {
        qWarning() << "Not downloaded: the firmware image is damaged:" << image;
        return TransferOutcome::ImageDamaged;
    }
    const ToolResult result = runTransfer(
        runner, ToolCommand::DownloadFirmware, QStringList { image } + serialArguments(serial), onProgress);
    return result.exitCode == 0 ? TransferOutcome::Succeeded : TransferOutcome::ToolFailed;
}

namespace {

ToolResult runReadBack(ToolRunner& runner, const QString& path, int size, const ProgressCallback& onProgress,
    const QString& serial)
{
    // An older read-back must never be compared in place of this one.
    removeFileIfExists(path);
    const QStringList arguments = QStringList {
        QStringLiteral("-s"), QStringLiteral("0x08000000:%1").arg(size), QStringLiteral("-U"), path
    } + serialArguments(serial);
    return runTransfer(runner, ToolCommand::UploadFirmware, arguments, onProgress);
}

} // namespace

TransferOutcome verifyFirmware(ToolRunner& runner, const QString& referencePath,
    const QByteArray& imageSha256, const QString& uploadPath, const ProgressCallback& onProgress,
    const QString& serial)
{
    if (!runner.prepareToolRun())
        return TransferOutcome::ToolFailed;
    const QString reference = followWorkingDirectory(referencePath);
    const QString upload = followWorkingDirectory(uploadPath);
    QByteArray image;
    if (!readWholeFile(reference, image) || !firmwareBytesIntact(image, imageSha256)) {
        qWarning() << "Not verified: the firmware image is damaged:" << reference;
        return TransferOutcome::ImageDamaged;
    }
    // A read-back that the computer cannot store says nothing about the board: not started.
    if (!roomForFile(upload, image.size()))
        return TransferOutcome::NoRoom;
    // Only the part of the flash that the image covers is read back and compared.
    const ToolResult readBack = runReadBack(runner, upload, image.size(), onProgress, serial);
    if (readBack.exitCode != 0)
        return readBack.noRoom ? TransferOutcome::NoRoom : TransferOutcome::ToolFailed;
    QByteArray flash;
    if (!readWholeFile(upload, flash) || flash.size() != image.size())
        return TransferOutcome::ToolFailed;
    return flash == image ? TransferOutcome::Succeeded : TransferOutcome::Differs;
}
