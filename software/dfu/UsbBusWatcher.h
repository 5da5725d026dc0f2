// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class QFileSystemWatcher;
class QSocketNotifier;

// Looks at the USB bus without starting dfu-util: the kernel's device list in sysfs
// (<root>/bus/usb/devices/*/idVendor, idProduct), woken by the kernel's hot-plug events (a netlink
// socket) or, for a device tree that is not the kernel's, by changes of the folder. Where the list
// cannot be read (no sysfs, another system) it cannot tell, and the caller looks with the tool.
class UsbBusWatcher : public QObject
{
    Q_OBJECT

public:
    // sysfsRoot: where sysfs is mounted; tests pass a folder of their own.
    explicit UsbBusWatcher(const QString& sysfsRoot = QStringLiteral("/sys"), QObject* parent = nullptr);
    ~UsbBusWatcher() override;

    // The folder whose entries are the attached USB devices.
    QString devicesFolder() const { return m_devicesFolder; }

    // Whether a boot-loader (0483:df11) may be attached: true when the device list shows one, and
    // also when the list, or the ids of one of its devices, cannot be read, which is then logged once
    // (for a device: once until the bus can be told again). Reads the list afresh on every call (a
    // few small files); callable from any thread.
    bool bootloaderMayBeAttached();

    // Whether the device list can be read at all.
    bool canWatch() const;

signals:
    // A USB device came or went (or the device folder changed). Emitted in the watcher's thread.
    void busChanged();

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
