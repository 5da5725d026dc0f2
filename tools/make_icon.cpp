// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the Windows program's icon file from the program's SVG icon: one PNG-compressed picture for each
// size that Explorer, the Start menu and the task bar ask for (Windows Vista and later read these).
//   make_icon <icon.svg> <icon.ico>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <cstdio>

namespace {

QByteArray png(const QString& svg, int size)
{
    QImageReader reader(svg, "svg");
    reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void append16(QByteArray& out, quint16 value)
{
    out.append(char(value & 0xFF)).append(char(value >> 8));
}

void append32(QByteArray& out, quint32 value)
{
    append16(out, quint16(value & 0xFFFF));
    append16(out, quint16(value >> 16));
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icon <icon.svg> <icon.ico>\n");
        return 2;
    }
    const QString svg = QString::fromLocal8Bit(argv[1]);
    const int sizes[] = { 16, 20, 24, 32, 40, 48, 64, 256 };
    QList<QByteArray> pictures;
    for (const int size : sizes) {
        pictures << png(svg, size);
        if (pictures.last().isEmpty()) {
            std::fprintf(stderr, "make_icon: cannot draw %s (is the SVG image plugin installed?)\n", argv[1]);
            return 1;
        }
    }
    // ICONDIR, one ICONDIRENTRY per picture, then the pictures.
    QByteArray out;
    append16(out, 0);
    append16(out, 1);
    append16(out, quint16(pictures.size()));
    quint32 offset = quint32(6 + 16 * pictures.size());
    for (int i = 0; i < pictures.size(); ++i) {
        const int size = sizes[i];
        out.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size));
        out.append(char(0)).append(char(0)); // no palette, reserved
        append16(out, 1); // planes
        append16(out, 32); // bits per pixel
        append32(out, quint32(pictures[i].size()));
        append32(out, offset);
        offset += quint32(pictures[i].size());
    }
    for (const QByteArray& picture : pictures)
        out += picture;
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
