// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

// Whether the file system that is to hold `filePath` has room for a file of `bytes` (and a little
// more); logs the folder and the figures when it has not. A full disk is the computer's problem, not
// the device's: callers say so instead of blaming the board.
bool roomForFile(const QString& filePath, qint64 bytes);

// Whether the tool's standard error says that it could not write its file for the computer's sake:
// the disk is full, over its quota or read-only (the system's own words, which dfu-util passes on).
bool toolLackedRoom(const QString& errorOutput);
