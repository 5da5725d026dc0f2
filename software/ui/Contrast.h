// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QVector>

// Contrast as the accessibility guidelines measure it: 1 (same luminance) to 21 (black on white).
double relativeLuminance(const QColor& color);
double contrastRatio(const QColor& a, const QColor& b);
// The lowest contrast of `color` against any of `backgrounds`.
double lowestContrast(const QColor& color, const QVector<QColor>& backgrounds);

// `color` blended into `other`: 0 gives `color`, 1 gives `other`.
QColor blended(const QColor& color, const QColor& other, double amount);

// `preferred` where it reaches `minimum` against every one of `backgrounds`; otherwise moved toward
// black or white, whichever stands out more, just as far as it takes.
QColor readableOn(const QColor& preferred, const QVector<QColor>& backgrounds, double minimum);

// Text needs 4.5 : 1 against what it is drawn on, a mark that is no text 3 : 1.
constexpr double textContrast = 4.5;
constexpr double markContrast = 3.0;
