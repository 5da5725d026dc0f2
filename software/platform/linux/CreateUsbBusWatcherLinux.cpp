// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UsbBusWatcher.h"
#include "platform/linux/UsbBusWatcherSysfs.h"

// Makes the sysfs watcher, a child of `parent`, on /sys unless LUMETRA_SYSFS_ROOT names another
// folder.
UsbBusWatcher* createUsbBusWatcher(QObject* parent)
{
    return new UsbBusWatcherSysfs(usbSysfsRoot(), parent);
}
