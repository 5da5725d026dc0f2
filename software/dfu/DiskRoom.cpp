// SPDX-License-Identifier: GPL-3.0-or-later
#include "DiskRoom.h"

#include <QDebug>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

// Room to spare beyond the file itself: whole blocks, and the folder entry.
constexpr qint64 spareBytes = 16 * 1024;

} // namespace

bool roomForFile(const QString& filePath, qint64 bytes)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    const QStorageInfo storage(folder);
    // A file system that cannot be asked is left to the tool, whose own words tell a full one.
    if (!storage.isValid() || !storage.isReady())
        return true;
    const qint64 available = storage.bytesAvailable();
    if (available >= bytes + spareBytes)
        return true;
    qWarning().noquote() << QStringLiteral("The disk that holds \"%1\" is full: %2 bytes free, %3 needed")
                                .arg(folder)
                                .arg(available)
                                .arg(bytes + spareBytes);
    return false;
}

bool toolLackedRoom(const QString& errorOutput)
{
    // strerror's words for ENOSPC, EDQUOT and EROFS: the tool sets no locale, so they are these.
    for (const char* words : { "No space left on device", "Disk quota exceeded", "Read-only file system" }) {
        if (errorOutput.contains(QLatin1String(words)))
            return true;
    }
    return false;
}
