// SPDX-License-Identifier: GPL-3.0-or-later
#include "Contrast.h"

#include <algorithm>
#include <cmath>

namespace {

// Measures contrast between colours and adjusts a colour until it can be read. Channels are made
// linear, weighted into a luminance and compared as a ratio; readableOn repeats that for blends of
// growing strength against the background it contrasts with least.
double linear(double channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double lowestContrast(const QColor& color, const QVector<QColor>& backgrounds)
{
    // The highest possible ratio, (1 + 0.05) / (0 + 0.05), so an empty list gives 21.
    double lowest = 21.0;
    for (const QColor& background : backgrounds)
        lowest = std::min(lowest, contrastRatio(color, background));
    return lowest;
}

QColor blended(const QColor& color, const QColor& other, double amount)
{
    const QColor a = color.toRgb();
    const QColor b = other.toRgb();
    const auto mix = [amount](double x, double y) { return x + (y - x) * amount; };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
        mix(a.alphaF(), b.alphaF()));
}

QColor readableOn(const QColor& preferred, const QVector<QColor>& backgrounds, double minimum)
{
    if (lowestContrast(preferred, backgrounds) >= minimum)
        return preferred;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    const QColor extreme
        = lowestContrast(black, backgrounds) >= lowestContrast(white, backgrounds) ? black : white;
    constexpr int steps = 20;
    // Moves in steps of 5 %, so the first hit is the smallest sufficient change; a full blend is
    // the return below.
    for (int step = 1; step < steps; ++step) {
        const QColor candidate = blended(preferred, extreme, double(step) / steps);
        if (lowestContrast(candidate, backgrounds) >= minimum)
            return candidate;
    }
    // Also returned when even this colour misses the minimum, as with both black and white
    // backgrounds.
    return extreme;
}
