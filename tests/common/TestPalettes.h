// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QPalette>
#include <QString>
#include <QStyle>
#include <QStyleFactory>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <memory>

// The palettes the window must read well in: the toolkit's light default and two dark schemes as users
// set them (a dark Fusion palette, and a darker one with a lighter button face, as qt5ct's "darker").
struct NamedPalette
{
    QString name;
    QPalette palette;
};

inline QPalette darkPalette(const QColor& window, const QColor& base, const QColor& button,
    const QColor& highlight, const QColor& disabledText)
{
    QPalette palette;
    const QColor white(Qt::white);
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, white);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window.lighter(120));
        palette.setColor(group, QPalette::Text, white);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, white);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::Light, button.lighter(150));
        palette.setColor(group, QPalette::Midlight, button.lighter(125));
        palette.setColor(group, QPalette::Mid, button.darker(150));
        palette.setColor(group, QPalette::Dark, button.darker(200));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

inline QVector<NamedPalette> testPalettes()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return {
        { QStringLiteral("light"), fusion->standardPalette() },
        { QStringLiteral("dark Fusion"),
            darkPalette(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a), QColor(0x35, 0x35, 0x35),
                QColor(0x2a, 0x82, 0xda), QColor(0x7f, 0x7f, 0x7f)) },
        { QStringLiteral("darker"),
            darkPalette(QColor(0x30, 0x2f, 0x2e), QColor(0x3d, 0x3d, 0x3d), QColor(0x42, 0x42, 0x45),
                QColor(0x12, 0x60, 0x8a), QColor(0x55, 0x55, 0x55)) },
    };
}

// The contrast ratio of two colours as the accessibility guidelines define it, computed here on its own
// so that the tests do not lean on the program's formula.
inline double measuredContrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb rgb) {
        const auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text of a rendering, found as the pixels in which `withText` differs from `withoutText`: the
// lowest contrast between the strongest text pixel and the background behind any text pixel. The
// strongest pixel is the glyphs' full colour; anti-aliased edges lie between it and the background.
inline double textContrastOf(const QImage& withText, const QImage& withoutText)
{
    double lowest = 21.0;
    QRgb strongest = 0;
    double strongestContrast = 0.0;
    QVector<QPoint> textPixels;
    for (int y = 0; y < withText.height(); ++y) {
        for (int x = 0; x < withText.width(); ++x) {
            if (withText.pixel(x, y) == withoutText.pixel(x, y))
                continue;
            textPixels.append(QPoint(x, y));
            const double contrast = measuredContrast(withText.pixel(x, y), withoutText.pixel(x, y));
            if (contrast > strongestContrast) {
                strongestContrast = contrast;
                strongest = withText.pixel(x, y);
            }
        }
    }
    if (textPixels.isEmpty())
        return 1.0;
    for (const QPoint& point : textPixels)
        lowest = std::min(lowest, measuredContrast(strongest, withoutText.pixel(point)));
    return lowest;
}
