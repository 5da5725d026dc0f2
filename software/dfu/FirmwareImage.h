// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Whether a firmware file is still the one the program was built with. Checked right before a file is
// used: a damaged image must never reach a device, nor be what a device is compared with.

// The SHA-256 (raw bytes) of the raw image the build embedded.
QByteArray embeddedFirmwareSha256();

// True when the file at `path` is readable and its SHA-256 is `sha256` (raw bytes; the embedded image's,
// or that of an image a test made). An empty digest matches nothing.
bool firmwareImageIntact(const QString& path, const QByteArray& sha256);
// The same for bytes already read.
bool firmwareBytesIntact(const QByteArray& bytes, const QByteArray& sha256);

// True when the DfuSe file at `path` carries a valid DFU suffix whose CRC matches its content, and its
// SHA-256 is that of the embedded DfuSe file.
bool dfuFileIntact(const QString& path);
// The DFU suffix check alone: the "UFD" signature, a suffix length of 16 and the CRC over everything
// before the CRC field.
bool dfuSuffixValid(const QByteArray& bytes);
