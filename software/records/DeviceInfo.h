// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FwInfo.h"
#include "OtpInfo.h"
#include "dfu/ToolRunner.h"

#include <QString>

// What the worker knows about the connected device.
struct DeviceInfo
{
    bool valid = false; // the OTP block was uploaded
    QString FW_revision;
    OTP_Info OTP;
    FW_Info FW;
    quint8 device_type = 0;
    QString serial; // the boot-loader's, as listed; names the board in every command

    QString toString() const;
};

// Uploads the OTP block and the start of the flash and fills `info`. A non-zero exit code means
// the OTP block could not be uploaded, or either record could not be stored for lack of room on the
// computer (`noRoom`, then nothing is judged); `output` then carries the tool's output. Both uploads name
// `serial` (when not empty), so that only that boot-loader answers.
ToolResult identifyDevice(ToolRunner& runner, const QString& serial, DeviceInfo& info);
// `run`, when given, receives the upload's result.
FW_Info uploadFwInfo(ToolRunner& runner, const QString& serial = QString(), ToolResult* run = nullptr);
