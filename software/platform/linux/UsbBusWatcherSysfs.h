// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/UsbBusWatcher.h"

#include <QString>

#include <atomic>

class QFileSystemWatcher;
class QSocketNotifier;

// The USB bus on Linux: the kernel's device list in sysfs (<root>/bus/usb/devices/*/idVendor,
// idProduct), woken by the kernel's hot-plug events (a netlink socket) or, for a device tree that is
// not the kernel's, by changes of the folder. Where the list cannot be read (no sysfs) it cannot tell.
class UsbBusWatcherSysfs : public UsbBusWatcher
{
    Q_OBJECT

public:
    // sysfsRoot: where sysfs is mounted; tests pass a folder of their own.
    explicit UsbBusWatcherSysfs(const QString& sysfsRoot = QStringLiteral("/sys"), QObject* parent = nullptr);
    ~UsbBusWatcherSysfs() override;

    // The folder whose entries are the attached USB devices.
    QString devicesFolder() const { return m_devicesFolder; }

    // Attached when the device list shows a boot-loader; CannotTell when the list, or the ids of one
    // of its devices that is not ruled out, cannot be read, which is then logged once (for a device:
    // once until the bus can be told again). Reads the list afresh on every call (a few small files).
    Bootloader bootloader() override;

    // Whether the device list can be read at all.
    bool canWatch() const;

private:
    void readHotplugEvents();

    QString m_devicesFolder;
    QFileSystemWatcher* m_folderWatcher = nullptr;
    QSocketNotifier* m_hotplugNotifier = nullptr;
    int m_hotplugSocket = -1;
    std::atomic<bool> m_fallbackLogged { false };
    std::atomic<bool> m_entryFallbackLogged { false };
};

// Where the program looks for sysfs: /sys, or the folder named by LUMETRA_SYSFS_ROOT, where tests and
// the benchmark present emulated boot-loaders as sysfs entries.
QString usbSysfsRoot();

// The boot-loader's vendor and product in a sysfs device list, given as the texts of its
// idVendor/idProduct files.
bool isBootloaderId(const QByteArray& vendor, const QByteArray& product);
