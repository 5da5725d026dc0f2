// SPDX-License-Identifier: GPL-3.0-or-later
#include "OtpInfo.h"

#include <QDebug>
#include <QFile>

namespace {

constexpr int recordSize = 16;
// A record must start in the 512-byte block, on a record boundary.
constexpr int lastRecordOffset = 496;
constexpr int typeOffset = 4;
constexpr quint8 unknownType = 0xFE;

const QByteArray& recordMarker()
{
    static const QByteArray marker("\x11\x47\x23\x01", 4);
    return marker;
}

bool isErased(const QByteArray& bytes)
{
    for (const char byte : bytes) {
        if (static_cast<quint8>(byte) != 0xFF)
            return false;
    }
    return true;
}

} // namespace

OTP_Info parseOtpInfo(const QByteArray& bytes)
{
    OTP_Info info;
    if (bytes.isEmpty() || isErased(bytes)) {
        info.blank = true;
        return info;
    }

    // Records are only ever appended, so the last one is the device's current identity.
    const int at = bytes.lastIndexOf(recordMarker());
    if (at < 0 || at % recordSize != 0 || at > lastRecordOffset)
        return info;
    // A record cut off by the end of a short block is not a record.
    if (bytes.size() - at < recordSize)
        return info;

    auto record = [&bytes, at](int i) { return static_cast<quint8>(bytes.at(at + i)); };
    quint8 storedType = record(typeOffset);
    // In OTP records a stored 0x23 stands for 0x2B; firmware info blocks get no such correction.
    if (storedType == 0x23)
        storedType = 0x2B;

    info.product = ProductInfo(storedType, record(5), record(6), record(7));
    for (int i = 0; i < int(info.extra.size()); ++i)
        info.extra[i] = record(8 + i);

    if (isDefinedType(info.product.type)) {
        info.valid = true;
        if (info.product.type == unknownType) {
            // Stays "unknown" with its stored byte: the window names the type the board carries, and
            // no product type matches it.
            qInfo() << "Unknown device type according to OTP info, " << info.product.toString();
            info.valid = false;
        }
    } else {
        qInfo() << "Device not used, has invalid info in its OTP info.";
    }
    return info;
}

OTP_Info readOtpInfoFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return OTP_Info();
    return parseOtpInfo(file.readAll());
}

QString OTP_Info::toString() const
{
    return QStringLiteral("OTP info:\n") + QStringLiteral("Marker ")
        + (valid ? QStringLiteral("valid") : QStringLiteral("invalid")) + QLatin1Char('\n')
        + QStringLiteral("Product: ") + product.toString() + QLatin1Char('\n');
}
