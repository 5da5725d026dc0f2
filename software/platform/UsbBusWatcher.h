// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

// Tells, without starting dfu-util, whether the boot-loader (USB 0483:df11) is attached, and signals
// when that may have changed, so that no tool runs while the bus shows no boot-loader. Each system has
// its own watcher (platform/linux: the kernel's device list; elsewhere one that cannot tell), made by
// `createUsbBusWatcher`.
class UsbBusWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Bootloader {
        Absent, // the bus shows none: no need to look with the tool
        Attached, // the bus shows one
        CannotTell, // the bus cannot rule one out: the caller looks with the tool
    };
    Q_ENUM(Bootloader)

    using QObject::QObject;

    // Looks afresh on every call; callable from any thread.
    virtual Bootloader bootloader() = 0;

    // Whether the tool has to look: attached, or it cannot be told.
    bool bootloaderMayBeAttached() { return bootloader() != Bootloader::Absent; }

signals:
    // A USB device came or went (or may have). Emitted in the watcher's thread.
    void busChanged();
};

// This system's watcher, owned by `parent`.
UsbBusWatcher* createUsbBusWatcher(QObject* parent);
