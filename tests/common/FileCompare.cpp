// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileCompare.h"

#include <QFile>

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
    // One test covers unreadable (-1) and empty (0) files, so two missing files don't count as
    // equal. Differing sizes are settled here without reading any content.
    if (size <= 0 || fileSize(pathB) != size)
        return false;

    QFile fileA(pathA);
    QFile fileB(pathB);
    if (!fileA.open(QIODevice::ReadOnly) || !fileB.open(QIODevice::ReadOnly))
        return false;
    return fileA.readAll() == fileB.readAll();
}
