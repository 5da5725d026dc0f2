// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// Hears the transfer's progress, 0 to 100, each time the tool's own figure rises (in the calling thread).
using ProgressCallback = std::function<void(int percent)>;

// `serial` pins the run to that boot-loader (dfu-util -S): another board attached meanwhile is refused
// by the tool. Empty: whichever single boot-loader is attached.
int flashFirmware(
    const QString& imagePath, const ProgressCallback& onProgress = {}, const QString& serial = QString());
int readBackFlash(const QString& path, int size, const ProgressCallback& onProgress = {},
    const QString& serial = QString());
int fileSize(const QString& path);
bool filesEqual(const QString& pathA, const QString& pathB);
// True only when the flash was read back and equals the reference image byte for byte.
bool verifyFirmware(const QString& referencePath, const QString& uploadPath,
    const ProgressCallback& onProgress = {}, const QString& serial = QString());
