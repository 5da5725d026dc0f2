// SPDX-License-Identifier: GPL-3.0-or-later
#include "EmulatorState.h"

#include "EmulatorLayout.h"

#include <QDir>
#include <QFile>

#include <utility>

// Keeps the folder tree through which a test and the emulated boot-loaders exchange state: one
// folder of plain files per device, with a sysfs tree beside them. The constructor creates the
// tree, addDevice makes a device's folder, the setters write single files into it, and
// environment() points a child process at the result. No file content is cached, so each query
// reads the disk again and sees what the tool runs left there. Call addDevice before a device's
// setters, because it wipes the folder and writeFile does not create a missing one.
QString EmulatorState::libraryDirectory()
{
    return QStringLiteral(LUMETRA_EMULATOR_LIBRARY_DIR);
}

QString EmulatorState::dfuUtil()
{
    return QStringLiteral(LUMETRA_REAL_DFU_UTIL);
}

EmulatorState::EmulatorState(const QString& directory)
    : m_directory(directory)
{
    // The sysfs folder lies inside the state directory but gets no "serial" file, so it does not
    // count as a boot-loader.
    QDir().mkpath(sysfsRoot() + QStringLiteral("/bus/usb/devices"));
}

QProcessEnvironment EmulatorState::environment(const QProcessEnvironment& base) const
{
    QProcessEnvironment environment = base;
    const QString inherited = base.value(QStringLiteral("LD_LIBRARY_PATH"));
    // The emulator's folder goes first so that the loader finds it before inherited ones. An empty
    // inherited value is left out together with its colon, since the loader reads an empty entry
    // as the current directory.
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"),
        inherited.isEmpty() ? libraryDirectory() : libraryDirectory() + ':' + inherited);
    environment.insert(QString::fromLatin1(emulator::stateEnvironmentVariable), m_directory);
    environment.insert(QStringLiteral("LUMETRA_SYSFS_ROOT"), sysfsRoot());
    return environment;
}

QString EmulatorState::path(const QString& device, const char* file) const
{
    return m_directory + '/' + device + '/' + QString::fromLatin1(file);
}

void EmulatorState::writeFile(const QString& device, const char* file, const QByteArray& bytes) const
{
    QFile out(path(device, file));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(bytes);
}

QByteArray EmulatorState::memory(const QString& device, const char* file, int size) const
{
    QFile in(path(device, file));
    QByteArray bytes = in.open(QIODevice::ReadOnly) ? in.read(size) : QByteArray();
    // With 16 stored bytes and a size of 2048, this appends 2032 bytes of 0xFF; a missing file
    // yields 0xFF throughout. The read is capped at size, so the count cannot go negative.
    bytes.append(QByteArray(size - bytes.size(), '\xFF'));
    return bytes;
}

void EmulatorState::addDevice(const QString& device, const QString& serial)
{
    // Clears whatever an earlier device of this name left, such as faults, journal and away_until.
    QDir(m_directory + '/' + device).removeRecursively();
    QDir().mkpath(m_directory + '/' + device);
    writeFile(device, emulator::serialFile, serial.toLatin1() + '\n');
    presentOnBus(device, true);
}

void EmulatorState::removeDevice(const QString& device)
{
    QDir(m_directory + '/' + device).removeRecursively();
    presentOnBus(device, false);
}

void EmulatorState::presentOnBus(const QString& device, bool attached) const
{
    const QString devices = sysfsRoot() + QStringLiteral("/bus/usb/devices/");
    // Also needed when attaching: the rename below cannot replace a folder that still has files in
    // it.
    QDir(devices + device).removeRecursively();
    if (!attached)
        return;
    // Staging sits outside bus/usb/devices, so a watcher of that folder never meets a half-filled
    // entry.
    const QString staging = sysfsRoot() + QStringLiteral("/staging-") + device;
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    for (const auto& [name, value] : { std::pair<const char*, const char*> { "idVendor", "0483" },
             std::pair<const char*, const char*> { "idProduct", "df11" } }) {
        QFile out(staging + '/' + QString::fromLatin1(name));
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray(value) + '\n');
    }
    QDir().rename(staging, devices + device);
}

void EmulatorState::setFlash(const QString& device, const QByteArray& bytes)
{
    writeFile(device, emulator::flashFile, bytes);
}

QByteArray EmulatorState::flash(const QString& device, int size) const
{
    return memory(device, emulator::flashFile, size);
}

void EmulatorState::setOtp(const QString& device, const QByteArray& bytes)
{
    writeFile(device, emulator::otpFile, bytes);
}

QByteArray EmulatorState::otp(const QString& device, int size) const
{
    return memory(device, emulator::otpFile, size);
}

int EmulatorState::toolRuns() const
{
    QFile runs(m_directory + '/' + QString::fromLatin1(emulator::toolRunsFile));
    return runs.open(QIODevice::ReadOnly) ? runs.readAll().count('\n') : 0;
}

void EmulatorState::setReappearMs(const QString& device, int milliseconds)
{
    writeFile(device, emulator::reappearFile, QByteArray::number(milliseconds) + '\n');
}

void EmulatorState::setAlternates(const QString& device, int count)
{
    writeFile(device, emulator::alternatesFile, QByteArray::number(count) + '\n');
}

bool EmulatorState::hasLeft(const QString& device) const
{
    // Only the file's presence counts, not the time stored in it.
    return QFile::exists(path(device, emulator::awayUntilFile));
}

void EmulatorState::bringBack(const QString& device)
{
    QFile::remove(path(device, emulator::awayUntilFile));
}

void EmulatorState::setUnplugged(const QString& device, bool unplugged)
{
    if (unplugged)
        writeFile(device, emulator::unpluggedFile, {});
    else
        QFile::remove(path(device, emulator::unpluggedFile));
    // Only the bus entry goes; flash, faults and journal survive a replug.
    presentOnBus(device, !unplugged);
}

void EmulatorState::addFault(const QString& device, const QString& fault)
{
    QFile out(path(device, emulator::faultsFile));
    if (out.open(QIODevice::WriteOnly | QIODevice::Append))
        out.write(fault.toLatin1() + '\n');
}

QStringList EmulatorState::faults(const QString& device) const
{
    QFile in(path(device, emulator::faultsFile));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // Skipping empty parts drops the piece after the final newline, so "a\nb\n" gives two entries.
    return QString::fromLatin1(in.readAll()).split('\n', Qt::SkipEmptyParts);
}

QStringList EmulatorState::journal(const QString& device) const
{
    QFile in(path(device, emulator::journalFile));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(in.readAll()).split('\n', Qt::SkipEmptyParts);
}
