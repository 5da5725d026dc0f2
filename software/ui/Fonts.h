// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Resource paths of the embedded typeface.
extern const QString regularFontPath;
extern const QString boldFontPath;
// Family declared by the regular font file, once it is registered; empty before.
extern QString regularFontFamily;

void setupDefaultFont();
QString loadEmbeddedFonts();
QString loadApplicationFont(const QString& path);
// Pixel-size factor for label entries that name a size; computed on first use.
double labelFontFactor();
double computeLabelFontFactor(double physicalDpi, bool windows);
