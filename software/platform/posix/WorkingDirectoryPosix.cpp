// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/WorkingDirectory.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

const char workingDirectoryMarkName[] = ".lumetra-upgrade-run";

namespace {

const char* const markName = workingDirectoryMarkName;
const QString namePrefix = QStringLiteral("upgrade_");

QString errorText(int error)
{
    return qt_error_string(error);
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Every entry of the open folder, without "." and "..".
QList<QByteArray> entries(int dirFd)
{
    QList<QByteArray> names;
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    return names;
}

// Empties the open folder, all but the entry `keep` when one is named. Works on names relative to the
// folder and opens sub-folders without following links, so that a symbolic link is removed as a link
// and what it points to stays.
bool removeContents(int dirFd, const char* keep = nullptr)
{
    bool ok = true;
    for (const QByteArray& name : entries(dirFd)) {
        if (keep && name == keep)
            continue;
        struct stat info;
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int sub
                = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                continue;
            }
            ok = removeContents(sub) && ok;
            ::close(sub);
            ok = ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(dirFd, name.constData(), 0) == 0 && ok;
        }
    }
    return ok;
}

bool isWorkingDirName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^upgrade_[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

WorkingDirectory::~WorkingDirectory()
{
    remove();
}

bool WorkingDirectory::create(const QStringList& bases, qint64 spaceNeeded)
{
    remove();
    QStringList tried;
    for (const QString& base : bases) {
        const QString reason = unusableReason(base, spaceNeeded);
        if (!reason.isEmpty()) {
            tried << QStringLiteral("\"%1\" %2").arg(base, reason);
            continue;
        }
        QByteArray path
            = encoded(QDir::cleanPath(base) + QLatin1Char('/') + namePrefix + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(path.data())) {
            tried << QStringLiteral("\"%1\" cannot hold a new folder: %2").arg(base, errorText(errno));
            continue;
        }
        // Locked before it is marked: a folder that carries the mark is always either locked by its
        // program or abandoned.
        const int lock = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int mark = -1;
        if (lock >= 0 && ::flock(lock, LOCK_EX) == 0)
            mark = ::openat(lock, markName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (mark < 0) {
            const int error = errno;
            if (lock >= 0) {
                removeContents(lock);
                ::close(lock);
            }
            ::rmdir(path.constData());
            tried << QStringLiteral("\"%1\" cannot hold a new folder: %2").arg(base, errorText(error));
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        [[maybe_unused]] const ssize_t written = ::write(mark, pid.constData(), size_t(pid.size()));
        ::close(mark);
        struct stat folder;
        if (::fstat(lock, &folder) == 0) {
            m_device = quint64(folder.st_dev);
            m_inode = quint64(folder.st_ino);
        }
        m_recordedName.clear();
        m_lock = lock;
        m_path = QFile::decodeName(path);
        m_error.clear();
        reportPassedOver(tried);
        return true;
    }
    m_error = tried.isEmpty() ? QStringLiteral("no folder to try") : tried.join(QStringLiteral("; "));
    return false;
}

void WorkingDirectory::remove()
{
    if (m_lock < 0)
        return;
    // Emptied through the locked descriptor; the folder itself goes while the lock is still held, and
    // only when the path still names it. A changed mode does not make it another's: it is set back, so
    // that the folder can be emptied. The mark goes last, so that a folder that could not be emptied
    // stays one that the sweep of a later start removes.
    struct stat info;
    const QByteArray path = encoded(m_path);
    const bool stillOurs = ::lstat(path.constData(), &info) == 0 && quint64(info.st_dev) == m_device
        && quint64(info.st_ino) == m_inode && info.st_uid == ::geteuid();
    if (stillOurs) {
        ::fchmod(m_lock, 0700);
        if (removeContents(m_lock, markName) && ::unlinkat(m_lock, markName, 0) == 0)
            ::rmdir(path.constData());
    } else {
        removeContents(m_lock);
    }
    ::close(m_lock);
    m_lock = -1;
    m_path.clear();
    m_recordedName.clear();
}

QString WorkingDirectory::problem() const
{
    if (m_lock < 0)
        return QStringLiteral("does not exist");
    struct stat info;
    if (::lstat(encoded(m_path).constData(), &info) != 0)
        return errno == ENOENT ? QStringLiteral("was removed") : errorText(errno);
    if (quint64(info.st_dev) != m_device || quint64(info.st_ino) != m_inode)
        return QStringLiteral("was replaced by another folder");
    if (info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
        return QStringLiteral("changed its owner or permissions");
    return QString();
}

bool WorkingDirectory::identityOf(const QString& name, Identity& identity) const
{
    struct stat info;
    if (m_lock < 0 || ::fstatat(m_lock, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Only a plain file of this user that nobody else may write can stand for what was unpacked.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    identity.size = qint64(info.st_size);
    identity.modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return true;
}

bool WorkingDirectory::hasFile(const QString& name) const
{
    struct stat info;
    return m_lock >= 0 && ::fstatat(m_lock, encoded(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

QStringList workingDirectoryBases()
{
    QStringList bases;
    const QString temporary = qEnvironmentVariable("TMPDIR");
    bases << (temporary.isEmpty() ? QStringLiteral("/tmp") : temporary);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        bases << runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        bases << cache;
    bases.removeDuplicates();
    return bases;
}

QString unusableReason(const QString& base, qint64 spaceNeeded)
{
    const QString clean = QDir::cleanPath(base);
    if (base.isEmpty() || !QDir::isAbsolutePath(clean))
        return QStringLiteral("is not an absolute path");
    if (clean == QLatin1String("/"))
        return QStringLiteral("is the root folder");
    const QByteArray path = encoded(clean);
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return errno == ENOENT ? QStringLiteral("does not exist") : errorText(errno);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    struct statvfs fileSystem;
    if (::statvfs(path.constData(), &fileSystem) != 0)
        return errorText(errno);
    if ((fileSystem.f_flag & ST_RDONLY) != 0)
        return QStringLiteral("is on a read-only file system");
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("is not writable");
    if ((fileSystem.f_flag & ST_NOEXEC) != 0)
        return QStringLiteral("is on a file system mounted \"noexec\", where the tool cannot run");
    const qint64 available = qint64(fileSystem.f_bavail) * qint64(fileSystem.f_frsize);
    if (spaceNeeded > 0 && available < spaceNeeded) {
        return QStringLiteral("has too little free space (%1 KiB, %2 KiB needed)")
            .arg(available / 1024)
            .arg((spaceNeeded + 1023) / 1024);
    }
    return QString();
}

QStringList removeAbandonedWorkingDirs(const QString& base)
{
    QStringList removed;
    const QString clean = QDir::cleanPath(base);
    const int baseFd = ::open(encoded(clean).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return removed;
    for (const QByteArray& name : entries(baseFd)) {
        if (!isWorkingDirName(QFile::decodeName(name)))
            continue;
        // O_NOFOLLOW: a link with that name is never followed (the open fails).
        const int fd = ::openat(baseFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat folder;
        struct stat mark;
        struct stat entry;
        // Ours, abandoned (nobody holds its lock), marked, and still the folder that the name stands for.
        if (::fstat(fd, &folder) == 0 && folder.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(fd, markName, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode)
            && ::fstatat(baseFd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
            && entry.st_dev == folder.st_dev && entry.st_ino == folder.st_ino) {
            // Its mode may have been changed while its run lasted; it is this user's to empty.
            ::fchmod(fd, 0700);
            removeContents(fd);
            if (::unlinkat(baseFd, name.constData(), AT_REMOVEDIR) == 0)
                removed << clean + QLatin1Char('/') + QFile::decodeName(name);
        }
        ::close(fd);
    }
    ::close(baseFd);
    return removed;
}
