// SPDX-License-Identifier: GPL-3.0-or-later
#include "FirmwareImage.h"

#include "platform/WorkingDir.h"
#include "resources/EmbeddedResources.h"

#include <QCryptographicHash>

namespace {

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The CRC of the DFU suffix: CRC-32 (reflected, polynomial 0xEDB88320) started at all ones and, unlike
// zlib's, not inverted at the end.
quint32 dfuCrc(const char* data, int size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is folded in only when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

} // namespace

QByteArray embeddedFirmwareSha256()
{
    return QByteArray::fromHex(embeddedFirmwareBinSha256);
}

bool firmwareBytesIntact(const QByteArray& bytes, const QByteArray& expected)
{
    // Empty bytes are refused outright, since even they have a SHA-256 that could be matched.
    return !expected.isEmpty() && !bytes.isEmpty() && sha256(bytes) == expected;
}

bool firmwareImageIntact(const QString& path, const QByteArray& expected)
{
    QByteArray bytes;
    return readWholeFile(path, bytes) && firmwareBytesIntact(bytes, expected);
}

bool dfuSuffixValid(const QByteArray& bytes)
{
    constexpr int suffixSize = 16;
    if (bytes.size() < suffixSize)
        return false;
    const char* const end = bytes.constData() + bytes.size();
    if (end[-8] != 'U' || end[-7] != 'F' || end[-6] != 'D' || quint8(end[-5]) != suffixSize)
        return false;
    // The CRC is stored low byte first: 78 56 34 12 reads as 0x12345678. Without the quint8 casts,
    // a signed char holding 0x80 or more would sign-extend and set the higher bits.
    const quint32 stored = quint32(quint8(end[-4])) | quint32(quint8(end[-3])) << 8
        | quint32(quint8(end[-2])) << 16 | quint32(quint8(end[-1])) << 24;
    // Only the CRC field itself is left out, so the first 12 bytes of the suffix are covered too.
    return dfuCrc(bytes.constData(), bytes.size() - 4) == stored;
}

bool dfuFileIntact(const QString& path)
{
    QByteArray bytes;
    return readWholeFile(path, bytes) && dfuSuffixValid(bytes)
        && sha256(bytes) == QByteArray::fromHex(embeddedFirmwareDfuSha256);
}
