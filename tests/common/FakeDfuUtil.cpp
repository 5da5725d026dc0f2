// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeDfuUtil.h"

#include "TestPaths.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

// m_dir takes its path from m_ownFolder, so m_ownFolder must stay declared before it in the class.
// The folder is deleted together with this object.
FakeDfuUtil::FakeDfuUtil()
    : m_ownFolder(std::make_unique<QTemporaryDir>())
    , m_dir(m_ownFolder->path())
{
    m_valid = m_ownFolder->isValid() && install();
}

// The folder must already exist. m_ownFolder stays null here, so the folder and the files written
// to it outlive this object.
FakeDfuUtil::FakeDfuUtil(const QString& folder)
    : m_dir(folder)
{
    m_valid = m_dir.exists() && install();
}

QByteArray FakeDfuUtil::banner()
{
    return "dfu-util 0.11\n\n"
           "Copyright 2005-2009 Weston Schmidt, Harald Welte and OpenMoko Inc.\n"
           "Copyright 2010-2021 Tormod Volden and Stefan Schmidt\n"
           "This program is Free Software and has ABSOLUTELY NO WARRANTY\n"
           "Please report bugs to http://sourceforge.net/p/dfu-util/tickets/\n\n";
}

bool FakeDfuUtil::install() const
{
    QFile script(testsSourcePath(QStringLiteral("common/fake_dfu_util.sh")));
    if (!script.open(QIODevice::ReadOnly))
        return false;
    // Renamed into place: a program may be running the tool it replaces. Executable for everyone, as
    // a test may run the program as another user.
    const QString staged = path(QStringLiteral("dfu-util.new"));
    // The && chain fixes the order: the permissions are set before the rename, so "dfu-util" never
    // appears without its execute bits, and a failed step leaves the tool already there in place.
    // std::rename replaces an existing target, which QFile::rename refuses to do.
    return write(QStringLiteral("banner"), banner())
        && write(QStringLiteral("dfu-util.new"), script.readAll())
        && QFile::setPermissions(staged,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther)
        && std::rename(QFile::encodeName(staged).constData(),
               QFile::encodeName(path(QStringLiteral("dfu-util"))).constData())
        == 0;
}

// QSaveFile collects the bytes in a temporary file and puts it in place on commit(). After a short
// write commit() is not reached, and the old content stays.
bool FakeDfuUtil::write(const QString& name, const QByteArray& bytes) const
{
    QSaveFile file(path(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A missing file reads as empty; callCount(), attached() and calls() rely on this before anything
// has been recorded.
QByteArray FakeDfuUtil::read(const QString& name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool FakeDfuUtil::setDevice(const QString& serial, const QByteArray& otp, const QByteArray& flash) const
{
    return m_dir.mkpath(QStringLiteral("dev/") + serial)
        && write(QStringLiteral("dev/%1/otp.bin").arg(serial), otp) && setFlash(serial, flash);
}

// Needs the device's folder, which setDevice() creates: QSaveFile makes no folders, so for an
// unknown serial this returns false.
bool FakeDfuUtil::setFlash(const QString& serial, const QByteArray& flash) const
{
    return write(QStringLiteral("dev/%1/flash.bin").arg(serial), flash);
}

QByteArray FakeDfuUtil::flash(const QString& serial) const
{
    return read(QStringLiteral("dev/%1/flash.bin").arg(serial));
}

// Replaces the whole list, one serial per line: serials left out are detached, and an empty list
// detaches all of them. Their memory files remain, so they can be attached again without
// setDevice().
void FakeDfuUtil::attach(const QStringList& serials) const
{
    QByteArray list;
    for (const QString& serial : serials)
        list += serial.toLatin1() + '\n';
    write(QStringLiteral("attached"), list);
}

bool FakeDfuUtil::attachDevice(const QString& serial, const QByteArray& otp, const QByteArray& flash) const
{
    if (!isValid() || !setDevice(serial, otp, flash))
        return false;
    // Attached only after its memory is written, so that a tool running meanwhile never finds a
    // listed device with missing files.
    attach({ serial });
    return true;
}

QStringList FakeDfuUtil::attached() const
{
    return QString::fromLatin1(read(QStringLiteral("attached"))).split('\n', Qt::SkipEmptyParts);
}

void FakeDfuUtil::setFault(const QString& operation, const QString& fault) const
{
    // The old marker goes before the new fault is written, so that isHanging() doesn't answer for
    // an earlier hang. In the opposite order, a marker made under the new fault could be deleted.
    QFile::remove(path(QStringLiteral("hanging-") + operation));
    write(QStringLiteral("fault-") + operation, fault.toLatin1());
}

// Leaves the "hanging-" marker alone, so isHanging() can still be true afterwards; setFault() is
// what removes it.
void FakeDfuUtil::clearFault(const QString& operation) const
{
    QFile::remove(path(QStringLiteral("fault-") + operation));
}

bool FakeDfuUtil::isHanging(const QString& operation) const
{
    return QFile::exists(path(QStringLiteral("hanging-") + operation));
}

bool FakeDfuUtil::removeTool() const
{
    return QFile::remove(path(QStringLiteral("dfu-util")));
}

int FakeDfuUtil::callCount() const
{
    return read(QStringLiteral("calls")).trimmed().toInt();
}

QStringList FakeDfuUtil::arguments(int call) const
{
    QStringList lines = QString::fromUtf8(read(QStringLiteral("call-%1").arg(call))).split('\n');
    // Safe for a missing file too, since splitting an empty string still gives one empty part.
    // Empty arguments in between are kept.
    lines.removeLast(); // after the last line end
    return lines;
}

bool FakeDfuUtil::uploadTargetExisted(int call) const
{
    return QFile::exists(path(QStringLiteral("call-%1.existed").arg(call)));
}

QList<QStringList> FakeDfuUtil::calls(const QString& operation) const
{
    QList<QStringList> result;
    const QStringList lines = QString::fromLatin1(read(QStringLiteral("calls.log"))).split('\n');
    for (const QString& line : lines) {
        QStringList words = line.split(' ', Qt::SkipEmptyParts);
        // takeFirst() strips the operation, leaving the serials: "list A B" adds {A, B} for
        // "list". A call with nothing attached adds an empty list, so count() still includes it.
        if (!words.isEmpty() && words.takeFirst() == operation)
            result << words;
    }
    return result;
}
