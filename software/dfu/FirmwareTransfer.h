// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// Hears the transfer's progress, 0 to 100, each time the tool's own figure rises (in the calling thread).
using ProgressCallback = std::function<void(int percent)>;

enum class TransferOutcome {
    Succeeded, // written; or read back and equal to the image
    ToolFailed, // the tool could not run or ended with an error; for a read-back: nothing to compare
    ImageDamaged, // the image failed its check; no tool was started
    Differs, // read back, and not equal to the image
};

// `serial` pins the run to that boot-loader (dfu-util -S): another board attached meanwhile is refused
// by the tool. Empty: whichever single boot-loader is attached.
TransferOutcome flashFirmware(
    const QString& imagePath, const ProgressCallback& onProgress = {}, const QString& serial = QString());
int readBackFlash(const QString& path, int size, const ProgressCallback& onProgress = {},
    const QString& serial = QString());
int fileSize(const QString& path);
bool filesEqual(const QString& pathA, const QString& pathB);
// Succeeded only when the flash was read back and equals the reference image byte for byte.
TransferOutcome verifyFirmware(const QString& referencePath, const QString& uploadPath,
    const ProgressCallback& onProgress = {}, const QString& serial = QString());
