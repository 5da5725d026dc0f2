// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceInfo.h"

#include "dfu/DiskRoom.h"
#include "platform/WorkingDir.h"

#include <QDebug>

namespace {

// What the identification uploads: the OTP block and the start of the flash.
constexpr qint64 otpBytes = 512;

} // namespace

ToolResult identifyDevice(ToolRunner& runner, const QString& serial, DeviceInfo& info)
{
    const QString otpPath = workingFilePath(uploadedOtpName);
    // A file left from an earlier device must not be taken for this one's.
    removeFileIfExists(otpPath);
    // Nothing is read that the computer cannot store: the board is not to blame for a full disk.
    if (!roomForFile(otpPath, otpBytes + fwInfoBlockSize)) {
        ToolResult full;
        full.noRoom = true;
        full.output = QStringLiteral("Not read: this computer's disk has no room for the device's records.");
        return full;
    }
    // Pinned to the listed serial: a board put in its place meanwhile is refused, not identified under
    // the old board's name.
    ToolResult result
        = runner.runTool(ToolCommand::UploadOtp, QStringList { otpPath } + serialArguments(serial));
    if (result.exitCode != 0)
        return result;

    info.OTP = readOtpInfoFile(otpPath);
    if (info.OTP.blank)
        qInfo().noquote() << result.output << "OTP is blank.\n";
    info.valid = true;
    info.device_type = info.OTP.product.type;
    qInfo() << info.OTP.toString();

    ToolResult fwInfoRun;
    info.FW = uploadFwInfo(runner, serial, &fwInfoRun);
    // A record that could not be stored is no answer of the board's: the identification failed.
    if (fwInfoRun.noRoom)
        return fwInfoRun;
    // The OTP names the product; firmware built for another product says nothing about its revision.
    if (info.FW.product.sameProduct(info.OTP.product)) {
        info.FW_revision = info.FW.rev;
        qInfo().noquote() << info.toString() << info.FW.toString();
    } else {
        result.output += QStringLiteral("FW assumed invalid because of product type mismatch.")
            + QStringLiteral("\nOTP contains") + info.OTP.product.toString()
            + QStringLiteral("\nwhereas FW contains\n") + info.FW.toString();
        qInfo().noquote() << result.output;
        info.FW.valid = false;
    }
    return result;
}

FW_Info uploadFwInfo(ToolRunner& runner, const QString& serial, ToolResult* run)
{
    const QString path = workingFilePath(uploadedFwInfoName);
    removeFileIfExists(path);
    const ToolResult result
        = runner.runTool(ToolCommand::UploadFwInfo, QStringList { path } + serialArguments(serial));
    if (run)
        *run = result;
    if (result.exitCode != 0)
        return FW_Info();
    return readFwInfoFile(path);
}

QString DeviceInfo::toString() const
{
    QString text = QStringLiteral("DeviceInfo:\n");
    if (!valid)
        return text + QStringLiteral("Invalid");
    return text + QStringLiteral("\tDevice type:\t") + QString::number(device_type) + QLatin1Char('\n')
        + QStringLiteral("\tFW_revision:\t") + FW_revision + QLatin1Char('\n');
}
