// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstallButton.h"

#include "Contrast.h"
#include "TextFit.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

// Every colour of the face within `area`, fully opaque pixels only.
QVector<QColor> coloursIn(const QImage& face, const QRect& area)
{
    QVector<QRgb> seen;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = face.pixel(x, y);
            if (qAlpha(pixel) == 255 && !seen.contains(pixel))
                seen.append(pixel);
        }
    }
    QVector<QColor> colours;
    colours.reserve(seen.size());
    for (const QRgb pixel : seen)
        colours.append(QColor(pixel));
    return colours;
}

} // namespace

void InstallButton::chooseColours(const QStyleOptionButton& option)
{
    const bool enabled = option.state & QStyle::State_Enabled;
    // The states in which styles shade the face differently.
    const int state
        = int(option.state & (QStyle::State_Enabled | QStyle::State_MouseOver | QStyle::State_Sunken));
    if (m_paletteKey == option.palette.cacheKey() && m_chosenFor == option.rect.size()
        && m_chosenState == state && m_chosenStyle == style())
        return;
    m_paletteKey = option.palette.cacheKey();
    m_chosenFor = option.rect.size();
    m_chosenState = state;
    m_chosenStyle = style();

    // Styles shade the face from the palette (Fusion: a gradient well lighter than the button colour in
    // dark palettes); what counts is what they draw.
    QImage face(option.rect.size(), QImage::Format_ARGB32);
    face.fill(Qt::transparent);
    {
        QPainter painter(&face);
        QStyleOptionButton bevel = option;
        bevel.text.clear();
        bevel.icon = QIcon();
        bevel.rect = face.rect();
        style()->drawControl(QStyle::CE_PushButtonBevel, &bevel, &painter, this);
    }
    const QRect whole = face.rect();
    // The words lie in the middle band; the ring runs along the edges.
    const QRect wordsBand(whole.width() / 8, whole.height() / 4, whole.width() * 3 / 4, whole.height() / 2);
    const QVector<QColor> behindWords = coloursIn(face, wordsBand);
    const QVector<QColor> wholeFace = coloursIn(face, whole.adjusted(1, 1, -1, -1));

    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    m_textColour = behindWords.isEmpty()
        ? option.palette.color(group, QPalette::ButtonText)
        : readableOn(option.palette.color(group, QPalette::ButtonText), behindWords, textContrast);
    const QColor highlight = option.palette.color(QPalette::Active, QPalette::Highlight);
    m_markColour = wholeFace.isEmpty() ? highlight : readableOn(highlight, wholeFace, markContrast);
}

void InstallButton::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    chooseColours(option);
    option.palette.setColor(QPalette::ButtonText, m_textColour);
    // The style's own focus mark is a thin line; the ring below replaces it.
    const bool focused = option.state & QStyle::State_HasFocus;
    option.state &= ~QStyle::State_HasFocus;
    // The words stay inside the ring, with room to spare, whatever font the desktop gives the button.
    const int room = ringInset + focusMarkWidth + textClearance;
    painter.setFont(fittedFont(font(), option.text, rect().adjusted(room, room, -room, -room).size()));
    painter.drawControl(QStyle::CE_PushButton, option);

    if (focused) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_markColour, focusMarkWidth));
        painter.setBrush(Qt::NoBrush);
        const double inset = focusMarkWidth / 2.0 + ringInset;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 3, 3);
    }
}
