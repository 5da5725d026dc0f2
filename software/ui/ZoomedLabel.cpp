// SPDX-License-Identifier: GPL-3.0-or-later
#include "ZoomedLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// Rounded up, so that a fraction of a pixel is not cut off the words.
QSize zoomed(const QSize& size, double zoom)
{
    return QSize(int(std::ceil(size.width() * zoom)), int(std::ceil(size.height() * zoom)));
}

} // namespace

// The lower bound keeps the zoom off zero, as paintEvent() divides by it. A real change needs both
// calls: the layout has to ask for the scaled size hints again, and the words have to be redrawn.
void ZoomedLabel::setZoom(double zoom)
{
    const double clamped = std::clamp(zoom, 0.1, 1.0);
    if (qFuzzyCompare(clamped, m_zoom))
        return;
    m_zoom = clamped;
    updateGeometry();
    update();
}

QSize ZoomedLabel::sizeHint() const
{
    return m_zoom < 1.0 ? zoomed(QLabel::sizeHint(), m_zoom) : QLabel::sizeHint();
}

QSize ZoomedLabel::minimumSizeHint() const
{
    return m_zoom < 1.0 ? zoomed(QLabel::minimumSizeHint(), m_zoom) : QLabel::minimumSizeHint();
}

void ZoomedLabel::paintEvent(QPaintEvent* event)
{
    if (m_zoom >= 1.0) {
        QLabel::paintEvent(event);
        return;
    }
    // The words laid out at their own size in a box as much larger as they are drawn smaller.
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(m_zoom, m_zoom);
    // A label 100 pixels wide at zoom 0.5 gets a box 200 wide, which the painter's scale brings
    // back to 100.
    const QRectF area(0, 0, width() / m_zoom, height() / m_zoom);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    // With AutoText the text itself decides, by Qt's own guess at whether it holds markup.
    const bool rich
        = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    if (!rich) {
        style()->drawItemText(
            &painter, area.toAlignedRect(), int(align), palette(), isEnabled(), text(), foregroundRole());
        return;
    }
    QTextDocument document;
    document.setDefaultFont(font());
    // A text document has a margin of its own by default, which would shift the words.
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    // Only the horizontal part works inside the document; the vertical one is done by moving the
    // painter below.
    option.setAlignment(align & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::NoWrap);
    document.setDefaultTextOption(option);
    document.setHtml(text());
    // Lines do not wrap, but centred or right-aligned ones need the width to be placed against.
    document.setTextWidth(area.width());
    const double wordsHeight = document.size().height();
    double top = (area.height() - wordsHeight) / 2;
    if (align & Qt::AlignTop)
        top = 0;
    else if (align & Qt::AlignBottom)
        top = area.height() - wordsHeight;
    painter.translate(0, top);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document draws its uncoloured text in the Text role, so the label's own foreground
    // colour is put there.
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    document.documentLayout()->draw(&painter, context);
}
