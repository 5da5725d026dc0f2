// SPDX-License-Identifier: GPL-3.0-or-later
#include "Circle.h"

#include <QPainter>
#include <QPen>

Circle::Circle(int centerX, int centerY, int radius, int penWidth, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , centerX(centerX)
    , centerY(centerY)
    , radius(radius)
    , penWidth(penWidth)
    , color(color)
{
    // No background fill: the picture must stay visible around the stroke.
    setBackgroundRole(QPalette::Base);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(2 * radius, 2 * radius);
    move(centerX - radius, centerY - radius);
}

QRect Circle::ellipseRect() const
{
    // The stroke is centred on the ellipse, so inset it by half the pen to keep it inside the widget.
    const int inset = radius - penWidth / 2;
    return QRect(radius - inset, radius - inset, 2 * inset, 2 * inset);
}

void Circle::paintEvent(QPaintEvent* /*event*/)
{
    // An invalid colour would be drawn as opaque black over the picture; draw nothing instead.
    if (!color.isValid())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QBrush(color), qreal(penWidth), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(ellipseRect());
}
