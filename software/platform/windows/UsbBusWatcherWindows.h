// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/UsbBusWatcher.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

// The USB bus on Windows: the configuration manager's list of present USB devices (instance ids such as
// USB\VID_0483&PID_DF11\<serial>), woken by the system's device notifications to a message-only window
// of the thread that makes the watcher (its event loop delivers them). Where the list cannot be read it
// cannot tell. No file of the system is read for it.
class UsbBusWatcherWindows : public UsbBusWatcher
{
    Q_OBJECT

public:
    // The instance ids of the USB devices present, or nothing when they cannot be read.
    using DeviceList = std::function<std::optional<QStringList>()>;

    explicit UsbBusWatcherWindows(QObject* parent = nullptr);
    // Tests: the list comes from `devices`, and no notification is registered.
    UsbBusWatcherWindows(DeviceList devices, QObject* parent);
    ~UsbBusWatcherWindows() override;

    Bootloader bootloader() override;

    // Called by the window procedure; emits busChanged.
    void deviceChangeNotified();

private:
    void registerNotifications();

    DeviceList m_devices;
    void* m_window = nullptr;
    void* m_notification = nullptr;
    std::atomic<bool> m_fallbackLogged { false };
};

// Whether a USB instance id names the boot-loader (vendor 0483, product DF11, in any letter case).
bool isBootloaderInstanceId(const QString& instanceId);

// The instance ids of the USB devices present, from the configuration manager.
std::optional<QStringList> presentUsbDevices();
