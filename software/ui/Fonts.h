#pragma once

#include <QString>

void setupDefaultFont();
QString loadEmbeddedFonts();
QString loadApplicationFont(const QString& path);
// Pixel-size factor for label entries that name a size; computed on first use.
double labelFontFactor();
double computeLabelFontFactor(double physicalDpi, bool windows);
