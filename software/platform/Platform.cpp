// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Platform.h"

// Settles the platform at compile time from Qt's system macros and turns its value into a name or
// a Windows test.
Platform platformId()
{
#if defined(Q_OS_WIN)
    return Platform::windows;
#elif defined(Q_OS_MACOS)
    return Platform::macOS;
#elif defined(Q_OS_LINUX)
    return Platform::Linux;
#else
    return Platform::unknown;
#endif
}

QString platformName(Platform platform)
{
    switch (platform) {
    case Platform::Linux:
        return QStringLiteral("Linux");
    case Platform::macOS:
        return QStringLiteral("macOS");
    case Platform::windows:
        return QStringLiteral("windows");
    case Platform::unknown:
        return QStringLiteral("unknown");
    }
    // Reached only by a value outside the four enumerators, such as a cast integer.
    return QString();
}

bool isWindows(Platform platform)
{
    return platform == Platform::windows;
}
