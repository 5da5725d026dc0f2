// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UsbBusWatcher.h"
#include "platform/windows/UsbBusWatcherWindows.h"

// Gives callers the Windows watcher through the platform-neutral UsbBusWatcher type.
UsbBusWatcher* createUsbBusWatcher(QObject* parent)
{
    return new UsbBusWatcherWindows(parent);
}
