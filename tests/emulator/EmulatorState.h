// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// Seeds and inspects the state directory of the emulated boot-loaders (see EmulatorLayout.h) from a
// test. Use it only while no tool run is in progress: it does not take the emulator's lock.
class EmulatorState
{
public:
    // The folder that holds the replacement libusb-1.0.so.0, and the real dfu-util to run against it.
    static QString libraryDirectory();
    static QString dfuUtil();

    explicit EmulatorState(const QString& directory);

    QString directory() const { return m_directory; }
    // A sysfs tree in which every attached boot-loader has an entry, for the program's bus watcher.
    QString sysfsRoot() const { return m_directory + QStringLiteral("/sysfs"); }
    // base plus what a child process needs to load the emulator and find this state (and the program
    // its sysfs tree).
    QProcessEnvironment environment(
        const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const;

    // Adds (or replaces) an attached boot-loader in folder `device` with the given serial.
    void addDevice(const QString& device, const QString& serial);
    void removeDevice(const QString& device);

    void setFlash(const QString& device, const QByteArray& bytes);
    // `size` bytes of flash from 0x08000000, erased bytes (0xFF) past the stored ones.
    QByteArray flash(const QString& device, int size) const;
    void setOtp(const QString& device, const QByteArray& bytes);
    QByteArray otp(const QString& device, int size) const;

    // How many dfu-util runs have loaded the emulator with this state so far.
    int toolRuns() const;

    void setReappearMs(const QString& device, int milliseconds);
    // How many alternate settings the device reports (EmulatorLayout.h).
    void setAlternates(const QString& device, int count);
    // True once the device has left (leave request or vanished), whether or not it is back yet.
    bool hasLeft(const QString& device) const;
    // Brings a device that has left back at once, as if the user had entered boot-loader mode again.
    void bringBack(const QString& device);
    void setUnplugged(const QString& device, bool unplugged);
    // Appends one fault line, e.g. "fail-write 0x08004000" (names in EmulatorLayout.h).
    void addFault(const QString& device, const QString& fault);
    QStringList faults(const QString& device) const;
    // The device's operation journal (see EmulatorLayout.h), one entry per line.
    QStringList journal(const QString& device) const;
    // A file of the device's folder (names in EmulatorLayout.h).
    QString path(const QString& device, const char* file) const;

private:
    void writeFile(const QString& device, const char* file, const QByteArray& bytes) const;
    QByteArray memory(const QString& device, const char* file, int size) const;

    // The device's entry in the sysfs tree, made whole before it appears, as the kernel's does.
    void presentOnBus(const QString& device, bool attached) const;

    QString m_directory;
};
