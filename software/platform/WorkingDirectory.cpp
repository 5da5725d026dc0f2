// SPDX-License-Identifier: GPL-3.0-or-later
// What the working directory does alike on every system; the rest is in posix/ and windows/.
#include "platform/WorkingDirectory.h"

#include <QDebug>

bool WorkingDirectory::create()
{
    return create(workingDirectoryBases(), 0);
}

bool WorkingDirectory::recordFile(const QString& name)
{
    Identity identity;
    if (!identityOf(name, identity))
        return false;
    m_recordedName = name;
    m_recorded = identity;
    return true;
}

bool WorkingDirectory::fileUnchanged(const QString& name) const
{
    Identity now;
    return name == m_recordedName && identityOf(name, now) && now.device == m_recorded.device
        && now.inode == m_recorded.inode && now.size == m_recorded.size && now.modified == m_recorded.modified
        && now.changed == m_recorded.changed;
}

void WorkingDirectory::reportPassedOver(const QStringList& tried)
{
    // A folder in an unexpected place needs its reason in the log.
    for (const QString& passedOver : tried)
        qInfo().noquote() << "Folder passed over for the working directory:" << passedOver;
}
