// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsbBusWatcher.h"

#include <atomic>

// For a system whose USB device list the program cannot read: it never rules a boot-loader out and
// never signals, so the caller looks with the tool at every cycle. Says so once in the log.
class UsbBusWatcherFallback : public UsbBusWatcher
{
    Q_OBJECT

public:
    using UsbBusWatcher::UsbBusWatcher;

    Bootloader bootloader() override;

private:
    std::atomic<bool> m_logged { false };
};
