// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextWarmUp.h"

#include "ui/Fonts.h"
#include "ui/GuiSettings.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

void warmUpWindowTexts(const GuiSettings& settings)
{
    // The raster engine fills its glyph cache for every glyph it is asked to draw, whatever the clip:
    // a small image serves.
    QImage scratch(64, 64, QImage::Format_ARGB32_Premultiplied);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    const QFont labelFont = QApplication::font("QLabel");
    for (const LabelSpec& spec : settings.labels) {
        // Only the texts that the window shows from the start; the status texts come later.
        if (!spec.create || spec.text.isEmpty())
            continue;
        // The label's own font, as the window sets it.
        QFont font = labelFont;
        if (!spec.font.isEmpty())
            font.setFamily(spec.font);
        if (spec.size > 0)
            font.setPixelSize(int(spec.size * labelFontFactor()));
        QTextDocument document;
        document.setDefaultFont(font);
        if (Qt::mightBeRichText(spec.text))
            document.setHtml(spec.text);
        else
            document.setPlainText(spec.text);
        document.drawContents(&painter);
    }
}
