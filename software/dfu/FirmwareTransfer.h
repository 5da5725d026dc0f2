// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class ToolRunner;

// Hears the transfer's progress, 0 to 100, each time the tool's own figure rises (in the calling thread).
using ProgressCallback = std::function<void(int percent)>;

enum class TransferOutcome {
    Succeeded, // written; or read back and equal to the image
    ToolFailed, // the tool could not run or failed (logged), or the read-back is missing or short
    ImageDamaged, // the image is not the one the program was built with: nothing was started
    Differs, // read back in full, but not equal to the image
    NoRoom, // the computer had no room for the read-back (disk full or not writable): nothing compared
};

// `serial` pins the run to that boot-loader (dfu-util -S): another board attached meanwhile is refused
// by the tool. Empty: whichever single boot-loader is attached.
//
// The image is checked against `imageSha256` (the build's digest, raw bytes) right before the tool
// starts; a damaged one never reaches the device.
TransferOutcome flashFirmware(ToolRunner& runner, const QString& imagePath, const QByteArray& imageSha256,
    const ProgressCallback& onProgress = {}, const QString& serial = QString());
// Reads as much of the flash as the reference image covers and compares it with the image, which is
// checked against `imageSha256` first (and read once, so that the bytes checked are the bytes
// compared).
TransferOutcome verifyFirmware(ToolRunner& runner, const QString& referencePath,
    const QByteArray& imageSha256, const QString& uploadPath, const ProgressCallback& onProgress = {},
    const QString& serial = QString());
