// SPDX-License-Identifier: GPL-3.0-or-later
// What the working directory does alike on every system; the rest is in posix/ and windows/.
#include "platform/WorkingDirectory.h"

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
