// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramIdentity.h"

#include <QApplication>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// Gives the application its name and an icon that is drawn in code. applyProgramIdentity uses one
// string as both application name and desktop file name, then installs the icon from programIcon.
// That icon holds an engine whose paint and pixmap both end in drawIcon, so the shapes are drawn
// afresh for the size asked for, not scaled from a stored picture.
const char programDesktopName[] = "lumetra-upgrade";

namespace {

// Draws packaging/linux/lumetra-upgrade.svg (a device with its screen, two buttons and an upward
// arrow) on a 64 × 64 design grid, scaled into the requested rectangle.
void drawIcon(QPainter& painter, const QRectF& target)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the scale and the square is centred, so the icon is never distorted: a
    // 48 × 32 target gives side 32, scale 0.5 and 8 free pixels left and right.
    const double side = std::min(target.width(), target.height());
    painter.translate(target.center().x() - side / 2, target.center().y() - side / 2);
    painter.scale(side / 64.0, side / 64.0);

    QLinearGradient body(0, 4, 0, 60);
    body.setColorAt(0, QColor(0x3a, 0x43, 0x50));
    body.setColorAt(1, QColor(0x1c, 0x21, 0x29));
    painter.setPen(QPen(QColor(0x0e, 0x11, 0x16), 2));
    painter.setBrush(body);
    painter.drawRoundedRect(QRectF(14, 4, 36, 56), 7, 7);

    // Without this the screen and buttons would get the body's dark outline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x9f, 0xd8, 0xf0));
    painter.drawRoundedRect(QRectF(19, 10, 26, 18), 2, 2);
    painter.setBrush(QColor(0xd0, 0xd4, 0xda));
    painter.drawEllipse(QPointF(25, 40), 5, 5);
    painter.drawEllipse(QPointF(39, 40), 5, 5);

    // Drawn last, because its shaft (x 28 to 36) overlaps the inner edges of both buttons.
    QPainterPath arrow;
    arrow.moveTo(32, 29);
    arrow.lineTo(42, 39);
    arrow.lineTo(36, 39);
    arrow.lineTo(36, 49);
    arrow.lineTo(28, 49);
    arrow.lineTo(28, 39);
    arrow.lineTo(22, 39);
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(0x2d, 0x6a, 0x20), 1.5));
    painter.setBrush(QColor(0x78, 0xd8, 0x60));
    painter.drawPath(arrow);
    painter.restore();
}

class ProgramIconEngine : public QIconEngine
{
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        if (mode != QIcon::Disabled) {
            drawIcon(*painter, rect);
            return;
        }
        // The painter is the caller's, so the halved opacity must not outlast this call.
        painter->save();
        painter->setOpacity(0.5);
        drawIcon(*painter, rect);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap drawn(size);
        // A new pixmap's content is undefined; the area around the device must be clear.
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return drawn;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // The engine has no state, so a new one equals a copy.
    QIconEngine* clone() const override { return new ProgramIconEngine; }
    QString key() const override { return QStringLiteral("lumetra-upgrade"); }
};

} // namespace

QIcon programIcon()
{
    return QIcon(new ProgramIconEngine); // the icon owns its engine
}

void applyProgramIdentity()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(programDesktopName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(programDesktopName));
    QApplication::setWindowIcon(programIcon());
}
