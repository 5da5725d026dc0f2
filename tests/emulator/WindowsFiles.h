// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The few POSIX file calls the emulator uses, for the MinGW build that is linked into a test
// dfu-util.exe. Files are always opened in binary mode there.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_BINARY
#endif
#define LOCK_EX 2
#define LOCK_UN 8

using ssize_t = long long;

inline ssize_t pread(int fd, void* buffer, size_t length, int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return _read(fd, buffer, static_cast<unsigned>(length));
}

inline ssize_t pwrite(int fd, const void* buffer, size_t length, int64_t offset)
{
    if (_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return _write(fd, buffer, static_cast<unsigned>(length));
}

inline int ftruncate(int fd, int64_t length)
{
    return _chsize_s(fd, length) == 0 ? 0 : -1;
}

// The whole file, as flock locks it; blocks until it is free.
inline int flock(int fd, int operation)
{
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED whole {};
    if (operation == LOCK_UN)
        return UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : -1;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : -1;
}
#endif
