// SPDX-License-Identifier: GPL-3.0-or-later
// No watcher of its own here (Windows, and systems other than Linux): the tool looks at every cycle.
#include "platform/UsbBusWatcher.h"
#include "platform/UsbBusWatcherFallback.h"

UsbBusWatcher* createUsbBusWatcher(QObject* parent)
{
    return new UsbBusWatcherFallback(parent);
}
