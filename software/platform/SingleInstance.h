// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// One program at a time: two copies would poll and command the same boot-loader.
//
// The lock lives in $XDG_RUNTIME_DIR (else the temporary directory), so each login session has its
// own. On Unix it is an flock on a descriptor that tool runs inherit: the kernel drops it when the
// program ends, however it ends, unless a download that outlived the program still runs; a second
// copy waits for that too. The lock file is removed when the program ends in order (also through
// exit(), when the object is static), so that the folder is left as it was. On Windows a named
// mutex in the global namespace, so one copy per machine.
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
    static QString lockPath();

private:
#ifdef Q_OS_WIN
    void* m_mutex = nullptr; // a handle to the named mutex
#else
    int m_fd = -1;
    QString m_path;
#endif
};
