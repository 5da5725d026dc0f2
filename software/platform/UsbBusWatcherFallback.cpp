// SPDX-License-Identifier: GPL-3.0-or-later
// Built on every system, so that its behaviour is tested where the tests run.
#include "UsbBusWatcherFallback.h"

#include <QDebug>

UsbBusWatcher::Bootloader UsbBusWatcherFallback::bootloader()
{
    // Logged at the first look (the worker's first listing), so that start-up's lines keep their order.
    if (!m_logged.exchange(true))
        qInfo()
            << "The USB bus cannot be watched on this system: dfu-util looks for the device at every cycle";
    return Bootloader::CannotTell;
}
