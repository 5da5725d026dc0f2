// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>

#include <cstdio>

#ifdef Q_OS_LINUX
#include <QCryptographicHash>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX

// The program file as the kernel knows it. A file replaced while it runs (a package upgrade) is still
// named by its path, so that the new version and the old one share the lock.
QByteArray programFile()
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0)
        return QByteArray();
    QByteArray path(target, int(length));
    const QByteArray deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

// "lumetra-upgrade-" and a digest of the program file's path (a path may be longer than a socket name).
QByteArray socketName()
{
    return "lumetra-upgrade-"
        + QCryptographicHash::hash(programFile(), QCryptographicHash::Sha256).toHex().left(32);
}

socklen_t socketAddress(sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const QByteArray name = socketName();
    // The leading NUL puts the name in the abstract namespace: no file, nothing to plant or remove.
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
}

#endif

} // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
#ifdef Q_OS_LINUX
    m_notifier.reset();
    if (m_socket >= 0)
        ::close(m_socket);
#endif
}

QString SingleInstance::lockName()
{
#ifdef Q_OS_LINUX
    return QStringLiteral("@") + QString::fromLatin1(socketName());
#else
    return QDir::tempPath() + QStringLiteral("/lumetra-upgrade.lock");
#endif
}

SingleInstance::Claim SingleInstance::claim()
{
#ifdef Q_OS_LINUX
    // Without SOCK_CLOEXEC on purpose: a download that outlives the program keeps the name bound.
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (m_socket < 0)
        return Claim::Unavailable;
    sockaddr_un address;
    const socklen_t length = socketAddress(address);
    if (::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), length) == 0
        && ::listen(m_socket, 4) == 0)
        return Claim::Claimed;
    const bool held = errno == EADDRINUSE;
    ::close(m_socket);
    m_socket = -1;
    return held ? Claim::HeldByAnother : Claim::Unavailable;
#else
    m_lock = std::make_unique<QLockFile>(lockName());
    // Only a dead holder makes a lock stale, never its age: an upgrade session may last for hours.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Claim::Claimed;
    return m_lock->error() == QLockFile::LockFailedError ? Claim::HeldByAnother : Claim::Unavailable;
#endif
}

void SingleInstance::onRaiseRequested(std::function<void()> raise)
{
#ifdef Q_OS_LINUX
    if (m_socket < 0)
        return;
    m_raise = std::move(raise);
    m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    QObject::connect(
        m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { acceptRequests(); });
#else
    Q_UNUSED(raise)
#endif
}

#ifdef Q_OS_LINUX
void SingleInstance::acceptRequests()
{
    // Every connection is a second start; it says nothing more, so each is closed at once.
    bool asked = false;
    for (int client; (client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ::close(client);
        asked = true;
    }
    if (asked && m_raise)
        m_raise();
}
#endif

void SingleInstance::askHolderToRaise()
{
#ifdef Q_OS_LINUX
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (client < 0)
        return;
    sockaddr_un address;
    const socklen_t length = socketAddress(address);
    // A holder that is only a download outliving its program never answers; nothing here waits for it.
    ::connect(client, reinterpret_cast<const sockaddr*>(&address), length);
    ::close(client);
#endif
}
