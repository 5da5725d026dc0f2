// SPDX-License-Identifier: GPL-3.0-or-later
#include "FwInfo.h"

#include "dfu/ToolRunner.h"
#include "platform/WorkingDir.h"

#include <QDebug>
#include <QFile>

namespace {

constexpr int textFieldSize = 32;
constexpr int pairSize = 2 * textFieldSize;
constexpr int nameOffset = 8;
constexpr int revOffset = 40;
constexpr int pairsOffset = 72;
// Both markers must lie well within the start of the flash that is uploaded for them.
constexpr int lastMarkerOffset = 1948;
static_assert(lastMarkerOffset < fwInfoBlockSize, "the markers lie in the uploaded block");
constexpr int detailWidth = 31;

const QByteArray& beginMarker()
{
    static const QByteArray marker("\x12\x47\x23\x01", 4);
    return marker;
}

const QByteArray& endMarker()
{
    static const QByteArray marker("\x13\x47\x23\x01", 4);
    return marker;
}

quint8 byteAt(const QByteArray& bytes, int offset)
{
    return static_cast<quint8>(bytes.at(offset));
}

} // namespace

QString readFixedString(const QByteArray& bytes, int offset)
{
    // Bytes outside the data read as zero, which ends the text there.
    const qint64 size = bytes.size();
    for (int i = 0; i < textFieldSize; ++i) {
        const qint64 at = qint64(offset) + i;
        if (at < 0 || at >= size || bytes.at(int(at)) == '\0')
            return i == 0 ? QString() : QString::fromUtf8(bytes.constData() + offset, i);
    }
    // No terminator inside the field: the text is not trusted.
    return QString();
}

FW_Info parseFwInfo(const QByteArray& bytes)
{
    FW_Info info;
    const int indexBeg = bytes.indexOf(beginMarker());
    const int indexEnd = bytes.indexOf(endMarker());
    if (indexBeg < 0 || indexEnd < 0) {
        qDebug() << "index_beg = " << indexBeg << "index_end = " << indexEnd;
        return info;
    }
    if (indexBeg > lastMarkerOffset || indexEnd > lastMarkerOffset)
        return info;

    const int nrOfPairBytes = indexEnd - indexBeg - pairsOffset;
    if (nrOfPairBytes < 0 || nrOfPairBytes % pairSize != 0) {
        qDebug() << "index_beg = " << indexBeg << "index_end = " << indexEnd
                 << "nr_of_pair_bytes =" << nrOfPairBytes;
        return info;
    }

    // Everything read below lies before the end marker, so inside the data.
    info.product = ProductInfo(byteAt(bytes, indexBeg + 4), byteAt(bytes, indexBeg + 5),
        byteAt(bytes, indexBeg + 6), byteAt(bytes, indexBeg + 7));
    info.name = readFixedString(bytes, indexBeg + nameOffset);
    info.rev = readFixedString(bytes, indexBeg + revOffset);

    const int pairCount = nrOfPairBytes / pairSize;
    for (int i = 0; i < pairCount; ++i) {
        const int keyOffset = indexBeg + pairsOffset + pairSize * i;
        const QString key = readFixedString(bytes, keyOffset);
        const QString value = readFixedString(bytes, keyOffset + textFieldSize);
        // An empty entry ends the list; unused slots after it may hold anything.
        if (key.isEmpty() || value.isEmpty())
            break;
        info.details.append(qMakePair(key, value));
    }

    info.valid = true;
    return info;
}

FW_Info readFwInfoFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FW_Info();
    return parseFwInfo(file.readAll());
}

const FW_Info& desiredFwInfo()
{
    // Read once, by start-up in the main thread; the worker only reads the kept record.
    static const FW_Info desired = [] {
        const QString path = workingFilePath(firmwareBinName);
        qDebug() << "Reading desired FW_Info from " << path;
        return readFwInfoFile(path);
    }();
    return desired;
}

QString FW_Info::toString() const
{
    QString text = QStringLiteral("FW info:\n");
    if (!valid)
        return text + QStringLiteral("\tInvalid");

    text += QStringLiteral("  Type: ") + product.toString() + QLatin1Char('\n');
    text += QStringLiteral("  Name: ") + name + QLatin1Char('\n');
    text += QStringLiteral("  Rev.: ") + rev + QLatin1Char('\n');
    text += QStringLiteral("  Details:");
    for (const auto& pair : details) {
        text += QStringLiteral("\n    ") + pair.first.leftJustified(detailWidth) + QStringLiteral(": ")
            + pair.second.leftJustified(detailWidth);
    }
    return text;
}
