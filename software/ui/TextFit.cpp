// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextFit.h"

#include <QFontInfo>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

// Below this many pixels a letter is no longer read; the words are then left to their room's clip.
constexpr double smallestPixelSize = 7.0;

bool fits(const QFont& font, const QString& text, const QSize& room)
{
    const QFontMetricsF metrics(font);
    return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
}

} // namespace

QFont fittedFont(const QFont& font, const QString& text, const QSize& room)
{
    if (fits(font, text, room))
        return font;
    const double size = QFontInfo(font).pixelSize();
    QFont smaller = font;
    // Down in steps of a twentieth: close to the largest size that fits, and few tries.
    for (double pixels = size * 0.95; pixels >= smallestPixelSize; pixels -= size * 0.05) {
        smaller.setPixelSize(int(std::floor(pixels)));
        if (fits(smaller, text, room))
            return smaller;
    }
    smaller.setPixelSize(int(std::min(size, smallestPixelSize)));
    return smaller;
}
