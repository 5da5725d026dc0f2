// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramLink.h"

#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

QString programsFolder()
{
    const QString folder = QString::fromUtf8(lumetraBinaryDir) + QStringLiteral("/test-programs");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

// m_path is set only once the program is in place under its own file name; every earlier failure
// leaves it empty.
ProgramLink::ProgramLink(const QString& program)
    : m_folder(programsFolder() + QStringLiteral("/run-XXXXXX"))
{
    if (!m_folder.isValid())
        return;
    const QString target = m_folder.filePath(QFileInfo(program).fileName());
    const QFileDevice::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // QTemporaryDir creates its folder for the owner alone; this lets other users reach and run
    // the program in it.
    if (!QFile::setPermissions(m_folder.path(), everyone))
        return;
    // A hard link can't cross file systems, among other limits, so a copy is the fallback.
    if (::link(QFile::encodeName(program).constData(), QFile::encodeName(target).constData()) == 0
        || QFile::copy(program, target))
        m_path = target;
}
