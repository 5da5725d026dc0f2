// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceBlocks.h"

namespace {

// Zero-pads the text to a 32-byte field. Text must not exceed 32 bytes: a longer one would
// lengthen the field and shift everything behind it.
void putText(QByteArray& bytes, int offset, const QByteArray& text)
{
    QByteArray field(32, '\0');
    field.replace(0, text.size(), text);
    bytes.replace(offset, 32, field);
}

} // namespace

QByteArray otpBlock(quint8 type)
{
    QByteArray block(512, char(0xFF));
    const char record[]
        = { 0x11, 0x47, 0x23, 0x01, char(type), char(0xFF), char(0xFF), char(0xFF), 0, 0, 0, 0, 0, 0, 0, 0 };
    // The length is passed explicitly because the record contains zero bytes, where a plain C
    // string would end.
    block.replace(0, int(sizeof record), record, int(sizeof record));
    return block;
}

QByteArray firmwareImage(quint8 type, const QByteArray& revision, int size, int seed)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * seed + 3);
    // The block ends at 0x200 + 76, so `size` must be at least 588 bytes.
    const int at = 0x200;
    image.replace(at, 4, QByteArray::fromHex("12472301"));
    image[at + 4] = char(type);
    image.replace(at + 5, 3, QByteArray(3, char(0xFF)));
    putText(image, at + 8, "Lumetra M4 firmware");
    putText(image, at + 40, revision);
    image.replace(at + 72, 4, QByteArray::fromHex("13472301"));
    return image;
}

// Byte i is the low byte of i * 7 + 3: 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i
// = 37.
QByteArray image1000()
{
    QByteArray bytes(1000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}
