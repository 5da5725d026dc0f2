// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <memory>

#if defined(Q_OS_LINUX)
class QSocketNotifier;
#elif defined(Q_OS_WIN)
class QAbstractNativeEventFilter;
#else
#include <QLockFile>
#endif

// One program at a time on the machine, whoever starts it: two copies would poll and command the same
// boot-loader.
//
// On Linux the lock is a Unix socket bound to a name in the abstract namespace, made from the path of
// the program file: machine-wide (one network namespace), the same for every user and environment that
// starts that file (a desktop session and sudo alike), never a file that could be removed, replaced or
// planted as a link, and gone when its last holder ends. Its descriptor is inherited by tool runs, so a
// download that outlives the program keeps the next copy out until it ends. A second copy connects to
// it, which asks the first to bring its window to the front.
//
// On Windows a named mutex in the global namespace (platform/windows), and a second copy asks the first
// to come forward with a window message that only this program registers; elsewhere a QLockFile in the
// temporary folder, which takes over the lock of a program that died.
class SingleInstance
{
public:
    enum class Claim {
        Claimed, // this is the only copy
        HeldByAnother, // another copy runs (or its download still does)
        Unavailable, // no lock could be made here; the program goes on without one
    };

    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Claim claim();
    // What the lock is, for the log: the socket's name or the lock file's path.
    static QString lockName();

    // The first copy: `raise` runs in the main thread each time a second copy is started.
    void onRaiseRequested(std::function<void()> raise);
    // The second copy: asks the copy that holds the lock to come to the front. Never waits.
    static void askHolderToRaise();

private:
#ifdef Q_OS_LINUX
    void acceptRequests();

    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_raise;
#elif defined(Q_OS_WIN)
    void* m_mutex = nullptr; // a handle to the named mutex
    std::unique_ptr<QAbstractNativeEventFilter> m_filter;
#else
    std::unique_ptr<QLockFile> m_lock;
#endif
};
