// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    if (m_fd < 0)
        return;
    // Removed while still held: a copy that opened it meanwhile finds it locked, a later one makes its own.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

QString SingleInstance::lockPath()
{
    QString directory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        directory = QDir::tempPath();
    return directory + QStringLiteral("/lumetra-upgrade.lock");
}

SingleInstance::Claim SingleInstance::claim()
{
    // Without O_CLOEXEC on purpose: a download that outlives the program keeps the lock until it ends.
    // A link planted in a shared temporary directory is not followed.
    m_path = lockPath();
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return Claim::Unavailable;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        return Claim::Claimed;
    const bool held = errno == EWOULDBLOCK;
    ::close(m_fd);
    m_fd = -1;
    return held ? Claim::HeldByAnother : Claim::Unavailable;
}
