// SPDX-License-Identifier: GPL-3.0-or-later
// The working directory on Windows: a folder in the user's temporary folder that only its owner may
// open. Its mark file stays open without sharing for as long as the program runs: that is the lock
// by which a later start tells a running copy's folder from an abandoned one.
#include "platform/WorkingDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <windows.h>

#include <sddl.h>

const char workingDirectoryMarkName[] = ".lumetra-upgrade-run";

namespace {

const QString namePrefix = QStringLiteral("upgrade_");

std::wstring nativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString errorText(DWORD error)
{
    return qt_error_string(int(error));
}

// A descriptor that grants everything to the user this program runs as and nothing to anyone else,
// and that ignores what the parent folder would pass on.
QString ownerOnlyDescriptor()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    QString sddl;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), '\0');
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.constData());
        wchar_t* sid = nullptr;
        if (::ConvertSidToStringSidW(user->User.Sid, &sid)) {
            sddl = QStringLiteral("D:P(A;OICI;FA;;;%1)").arg(QString::fromWCharArray(sid));
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return sddl;
}

bool isReparsePoint(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Empties the folder without ever entering a junction or a symbolic link: those are removed as
// links, and what they point to stays.
bool removeContents(const QString& folder)
{
    bool ok = true;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(nativePath(folder + QStringLiteral("/*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const std::wstring path = nativePath(folder + QLatin1Char('/') + name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            ::SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!isReparsePoint(found.dwFileAttributes))
                ok = removeContents(folder + QLatin1Char('/') + name) && ok;
            ok = ::RemoveDirectoryW(path.c_str()) && ok;
        } else {
            ok = ::DeleteFileW(path.c_str()) && ok;
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return ok;
}

bool isWorkingDirName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^upgrade_[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

QString randomName()
{
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = namePrefix;
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(characters[QRandomGenerator::system()->bounded(int(sizeof characters) - 1)]);
    return name;
}

// A handle is 32 bits wide in every Windows process, so the int of the class holds it.
HANDLE toHandle(int value)
{
    return LongToHandle(value);
}

// What a file or folder is, whatever its name: its volume and its index on that volume. Opened only to
// read attributes, sharing everything, never through a link.
bool fileInformation(const QString& path, BY_HANDLE_FILE_INFORMATION& info, FILE_BASIC_INFO* basic = nullptr)
{
    const HANDLE file = ::CreateFileW(nativePath(path).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = ::GetFileInformationByHandle(file, &info);
    if (ok && basic)
        ok = ::GetFileInformationByHandleEx(file, FileBasicInfo, basic, sizeof *basic);
    ::CloseHandle(file);
    return ok;
}

quint64 fileIndex(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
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
    const QString sddl = ownerOnlyDescriptor();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.isEmpty()
        || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            sddl.toStdWString().c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        m_error = QStringLiteral("cannot describe a folder for this user only: %1")
                      .arg(errorText(::GetLastError()));
        return false;
    }
    SECURITY_ATTRIBUTES security = { sizeof security, descriptor, FALSE };
    for (const QString& base : bases) {
        const QString reason = unusableReason(base, spaceNeeded);
        if (!reason.isEmpty()) {
            tried << QStringLiteral("\"%1\" %2").arg(base, reason);
            continue;
        }
        QString path;
        DWORD error = ERROR_ALREADY_EXISTS;
        for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
            path = QDir::cleanPath(base) + QLatin1Char('/') + randomName();
            error
                = ::CreateDirectoryW(nativePath(path).c_str(), &security) ? ERROR_SUCCESS : ::GetLastError();
        }
        if (error != ERROR_SUCCESS) {
            tried << QStringLiteral("\"%1\" cannot hold a new folder: %2").arg(base, errorText(error));
            continue;
        }
        const HANDLE mark = ::CreateFileW(
            nativePath(path + QLatin1Char('/') + QLatin1String(workingDirectoryMarkName)).c_str(),
            GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (mark == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            ::RemoveDirectoryW(nativePath(path).c_str());
            tried << QStringLiteral("\"%1\" cannot hold a new folder: %2").arg(base, errorText(error));
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::GetCurrentProcessId())) + '\n';
        DWORD written = 0;
        ::WriteFile(mark, pid.constData(), DWORD(pid.size()), &written, nullptr);
        ::LocalFree(descriptor);
        BY_HANDLE_FILE_INFORMATION folder;
        if (fileInformation(path, folder)) {
            m_device = folder.dwVolumeSerialNumber;
            m_inode = fileIndex(folder);
        }
        m_recordedName.clear();
        m_lock = HandleToLong(mark);
        m_path = path;
        m_error.clear();
        reportPassedOver(tried);
        return true;
    }
    ::LocalFree(descriptor);
    m_error = tried.isEmpty() ? QStringLiteral("no folder to try") : tried.join(QStringLiteral("; "));
    return false;
}

void WorkingDirectory::remove()
{
    if (m_lock == -1 || m_path.isEmpty())
        return;
    // Whatever stands at the path now, when it is no longer the folder this object made, is left alone.
    const bool same = problem().isEmpty();
    ::CloseHandle(toHandle(m_lock));
    if (same) {
        removeContents(m_path);
        ::RemoveDirectoryW(nativePath(m_path).c_str());
    }
    m_lock = -1;
    m_path.clear();
    m_recordedName.clear();
}

// The folder's owner-only access list cannot be changed by anyone but this user (or an administrator),
// so what is left to tell is whether the path still names the folder that create() made.
QString WorkingDirectory::problem() const
{
    if (m_lock == -1)
        return QStringLiteral("does not exist");
    const DWORD attributes = ::GetFileAttributesW(nativePath(m_path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? QStringLiteral("was removed")
                                                                              : errorText(error);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (isReparsePoint(attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        || !fileInformation(m_path, info) || info.dwVolumeSerialNumber != m_device
        || fileIndex(info) != m_inode)
        return QStringLiteral("was replaced by another folder");
    return QString();
}

bool WorkingDirectory::identityOf(const QString& name, Identity& identity) const
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (m_lock == -1 || !fileInformation(m_path + QLatin1Char('/') + name, info, &basic))
        return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = fileIndex(info);
    identity.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    identity.modified = basic.LastWriteTime.QuadPart;
    identity.changed = basic.ChangeTime.QuadPart;
    return true;
}

bool WorkingDirectory::hasFile(const QString& name) const
{
    return m_lock != -1
        && ::GetFileAttributesW(nativePath(m_path + QLatin1Char('/') + name).c_str())
        != INVALID_FILE_ATTRIBUTES;
}

QStringList workingDirectoryBases()
{
    // The user's own temporary folder (TMP, TEMP, else the profile's), then the user's cache.
    QStringList bases { QDir::tempPath() };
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
    if (QDir(clean).isRoot())
        return QStringLiteral("is the root folder");
    const DWORD attributes = ::GetFileAttributesW(nativePath(clean).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
            ? QStringLiteral("does not exist")
            : errorText(error);
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return QStringLiteral("is not a folder");
    if (!QFileInfo(clean).isWritable())
        return QStringLiteral("is not writable");
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(nativePath(clean).c_str(), &available, nullptr, nullptr))
        return errorText(::GetLastError());
    if (spaceNeeded > 0 && qint64(available.QuadPart) < spaceNeeded) {
        return QStringLiteral("has too little free space (%1 KiB, %2 KiB needed)")
            .arg(qint64(available.QuadPart) / 1024)
            .arg((spaceNeeded + 1023) / 1024);
    }
    return QString();
}

QStringList removeAbandonedWorkingDirs(const QString& base)
{
    QStringList removed;
    const QString clean = QDir::cleanPath(base);
    const QStringList names = QDir(clean).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isWorkingDirName(name))
            continue;
        const QString folder = clean + QLatin1Char('/') + name;
        const DWORD attributes = ::GetFileAttributesW(nativePath(folder).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || isReparsePoint(attributes))
            continue;
        // Opened without sharing: this fails while the copy that made the folder runs.
        const HANDLE mark = ::CreateFileW(
            nativePath(folder + QLatin1Char('/') + QLatin1String(workingDirectoryMarkName)).c_str(),
            GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (mark == INVALID_HANDLE_VALUE)
            continue;
        BY_HANDLE_FILE_INFORMATION info;
        const bool regular = ::GetFileInformationByHandle(mark, &info)
            && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        ::CloseHandle(mark);
        if (!regular)
            continue;
        removeContents(folder);
        if (::RemoveDirectoryW(nativePath(folder).c_str()))
            removed << folder;
    }
    return removed;
}
