// SPDX-License-Identifier: GPL-3.0-or-later
#include "Fonts.h"

#include "platform/Platform.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QResource>
#include <QScreen>
#include <QStringList>

// Registers the embedded typeface, makes it the application's default font and works out a size
// factor for labels. setupDefaultFont gets the family from loadEmbeddedFonts, which registers both
// files once and remembers the regular one's family. The label factor is likewise computed once
// and then kept.
const QString regularFontPath = QStringLiteral(":resources/LumetraSans-Regular.otf");
const QString boldFontPath = QStringLiteral(":resources/LumetraSans-Bold.otf");
QString regularFontFamily;

namespace {

bool fontsRegistered = false;
double s_labelFontFactor = 0.0; // 0.0: not computed yet

} // namespace

void setupDefaultFont()
{
    const QString family = loadEmbeddedFonts();
    if (!family.isEmpty()) {
        QApplication::setFont(QFont(family, 11));
        qInfo() << "Load/set default font:" << family;
    } else {
        qWarning() << "Unable to load/set the Lumetra font as default";
    }
}

QString loadEmbeddedFonts()
{
    if (!fontsRegistered) {
        // Set before loading, so a failed attempt is not repeated and later calls return the empty
        // family.
        fontsRegistered = true;
        regularFontFamily = loadApplicationFont(regularFontPath);
        loadApplicationFont(boldFontPath);
    }
    return regularFontFamily;
}

QString loadApplicationFont(const QString& path)
{
    // A font among the resources is handed over where it lies: adding it by path would keep a second,
    // heap copy of the file for as long as the program runs.
    const QResource resource(path);
    // fromRawData does not copy, so only uncompressed resource bytes can be used as they lie.
    const bool inPlace = resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression;
    const int id = inPlace ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                       reinterpret_cast<const char*>(resource.data()), int(resource.size())))
                           : QFontDatabase::addApplicationFont(path);
    if (id < 0)
        qWarning() << "Unable to load font from " << path;
    // With a failed id of -1 the list is empty, and value(0) turns that into an empty string.
    return QFontDatabase::applicationFontFamilies(id).value(0);
}

double computeLabelFontFactor(double physicalDpi, bool windows)
{
    // 110 dpi gives 1.0, or 1.3 on Windows; 220 dpi gives 2.0 or 2.6.
    const double factor = physicalDpi / 110.0;
    return windows ? factor * 1.3 : factor;
}

double labelFontFactor()
{
    if (s_labelFontFactor == 0.0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Without a screen the reference density is used and kept, even if a screen appears later.
        const double dpi = screen ? screen->physicalDotsPerInch() : 110.0;
        s_labelFontFactor = computeLabelFontFactor(dpi, isWindows(platformId()));
    }
    return s_labelFontFactor;
}
