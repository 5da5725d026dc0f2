// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the window's background picture (655 x 517): a dark backdrop for the light-grey texts, a
// light band behind the black status line, and the handheld device on the right whose two buttons
// lie under the window's circle markers: the CENTER DIAL button and the TEST button that the steps
// name, and no other button. The one word on it is drawn in strokes, so no font is needed.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtMath>

namespace {

constexpr int pictureWidth = 655;
constexpr int pictureHeight = 517;
// The window is 665 design pixels wide and stretches the picture to it.
constexpr double windowWidth = 665.0;

// Picture x of a window x.
double fromWindowX(double x)
{
    return x * pictureWidth / windowWidth;
}

// Where the circle markers of the GUI settings file point (window coordinates).
const QPointF centerDialCentre(fromWindowX(424), 258);
constexpr double centerDialRadius = 13;
const QPointF testButtonCentre(fromWindowX(490), 258);
constexpr double testButtonRadius = 15;

// Top of the light band that carries the black status line (y 483).
constexpr double bandTop = 470;

void drawBackdrop(QPainter& painter)
{
    QLinearGradient backdrop(0, 0, pictureWidth * 0.35, bandTop);
    backdrop.setColorAt(0.0, QColor(30, 35, 46));
    backdrop.setColorAt(1.0, QColor(16, 19, 26));
    painter.fillRect(QRectF(0, 0, pictureWidth, bandTop), backdrop);

    // A soft glow behind the device; weak enough to keep the header texts on a dark ground.
    QRadialGradient glow(QPointF(450, 260), 230);
    glow.setColorAt(0.0, QColor(70, 110, 150, 70));
    glow.setColorAt(0.6, QColor(50, 80, 110, 25));
    glow.setColorAt(1.0, QColor(40, 60, 80, 0));
    painter.fillRect(QRectF(200, 30, 455, 440), glow);
}

void drawStatusBand(QPainter& painter)
{
    const QRectF band(0, bandTop, pictureWidth, pictureHeight - bandTop);
    QLinearGradient light(band.topLeft(), band.bottomLeft());
    light.setColorAt(0.0, QColor(236, 238, 241));
    light.setColorAt(1.0, QColor(214, 218, 224));
    painter.fillRect(band, light);

    // A thin accent line and a faint shadow set the band off from the dark part.
    QLinearGradient accent(0, 0, pictureWidth, 0);
    accent.setColorAt(0.0, QColor(40, 150, 200));
    accent.setColorAt(1.0, QColor(70, 190, 170));
    painter.fillRect(QRectF(0, bandTop, pictureWidth, 2), accent);
    QLinearGradient shadow(0, bandTop - 6, 0, bandTop);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 0));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 90));
    painter.fillRect(QRectF(0, bandTop - 6, pictureWidth, 6), shadow);
}

void drawBody(QPainter& painter, const QRectF& body)
{
    // Drop shadow: a few widening, fading outlines.
    painter.setPen(Qt::NoPen);
    for (int i = 8; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, 14));
        painter.drawRoundedRect(body.adjusted(-i, -i + 6, i, i + 6), 28 + i, 28 + i);
    }

    QLinearGradient shell(body.topLeft(), body.bottomRight());
    shell.setColorAt(0.0, QColor(104, 112, 126));
    shell.setColorAt(0.5, QColor(74, 81, 94));
    shell.setColorAt(1.0, QColor(52, 57, 68));
    painter.setBrush(shell);
    painter.setPen(QPen(QColor(140, 148, 162), 1.5));
    painter.drawRoundedRect(body, 28, 28);

    // Rubber grip along both sides.
    QLinearGradient grip(body.left(), 0, body.left() + 14, 0);
    grip.setColorAt(0.0, QColor(36, 40, 48));
    grip.setColorAt(1.0, QColor(36, 40, 48, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(grip);
    painter.drawRoundedRect(body.adjusted(1, 30, -body.width() + 16, -30), 6, 6);
    QLinearGradient gripRight(body.right(), 0, body.right() - 14, 0);
    gripRight.setColorAt(0.0, QColor(36, 40, 48));
    gripRight.setColorAt(1.0, QColor(36, 40, 48, 0));
    painter.setBrush(gripRight);
    painter.drawRoundedRect(body.adjusted(body.width() - 16, 30, -1, -30), 6, 6);

    // Inner face plate.
    const QRectF face = body.adjusted(10, 10, -10, -10);
    QLinearGradient plate(face.topLeft(), face.bottomLeft());
    plate.setColorAt(0.0, QColor(62, 68, 80));
    plate.setColorAt(1.0, QColor(44, 49, 59));
    painter.setBrush(plate);
    painter.setPen(QPen(QColor(30, 33, 40), 1));
    painter.drawRoundedRect(face, 20, 20);
}

void drawDisplay(QPainter& painter, const QRectF& bezel)
{
    painter.setPen(QPen(QColor(20, 22, 27), 1));
    painter.setBrush(QColor(12, 14, 18));
    painter.drawRoundedRect(bezel, 10, 10);

    const QRectF screen = bezel.adjusted(9, 9, -9, -9);
    QLinearGradient glass(screen.topLeft(), screen.bottomLeft());
    glass.setColorAt(0.0, QColor(22, 70, 88));
    glass.setColorAt(1.0, QColor(10, 38, 52));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glass);
    painter.drawRoundedRect(screen, 4, 4);

    // Abstract screen content: a title bar, a reading and a level gauge.
    const QColor ink(120, 220, 235);
    painter.setBrush(QColor(ink.red(), ink.green(), ink.blue(), 200));
    painter.drawRoundedRect(QRectF(screen.left() + 8, screen.top() + 8, 46, 5), 2, 2);
    painter.setBrush(QColor(ink.red(), ink.green(), ink.blue(), 110));
    painter.drawRoundedRect(QRectF(screen.right() - 26, screen.top() + 8, 18, 5), 2, 2);
    painter.setBrush(ink);
    for (int i = 0; i < 3; ++i)
        painter.drawRoundedRect(QRectF(screen.left() + 8 + i * 22, screen.top() + 24, 17, 26), 3, 3);
    painter.setBrush(QColor(ink.red(), ink.green(), ink.blue(), 60));
    const QRectF gauge(screen.left() + 8, screen.bottom() - 14, screen.width() - 16, 6);
    painter.drawRoundedRect(gauge, 3, 3);
    painter.setBrush(QColor(120, 230, 160));
    painter.drawRoundedRect(QRectF(gauge.left(), gauge.top(), gauge.width() * 0.62, gauge.height()), 3, 3);

    // Reflection across the upper part of the glass.
    QPainterPath sheen;
    sheen.moveTo(screen.topLeft());
    sheen.lineTo(screen.left() + screen.width() * 0.55, screen.top());
    sheen.lineTo(screen.left() + screen.width() * 0.25, screen.bottom());
    sheen.lineTo(screen.left(), screen.bottom());
    sheen.closeSubpath();
    painter.setBrush(QColor(255, 255, 255, 14));
    painter.drawPath(sheen);
}

// The CENTER DIAL button: a knurled ring that turns, around a dished cap that is pressed.
void drawDial(QPainter& painter, const QPointF& centre, double radius)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(22, 25, 30));
    painter.drawEllipse(centre, radius + 3, radius + 3);

    QRadialGradient ring(centre, radius);
    ring.setColorAt(0.7, QColor(150, 156, 166));
    ring.setColorAt(1.0, QColor(92, 98, 108));
    painter.setBrush(ring);
    painter.drawEllipse(centre, radius, radius);

    painter.setPen(QPen(QColor(70, 75, 84), 1.2));
    for (int i = 0; i < 24; ++i) {
        const double angle = i * 2 * M_PI / 24;
        const QPointF direction(qCos(angle), qSin(angle));
        painter.drawLine(centre + direction * (radius * 0.72), centre + direction * (radius * 0.96));
    }

    QRadialGradient cap(centre - QPointF(2, 2), radius * 0.7);
    cap.setColorAt(0.0, QColor(210, 214, 220));
    cap.setColorAt(1.0, QColor(128, 134, 144));
    painter.setPen(QPen(QColor(60, 64, 72), 1));
    painter.setBrush(cap);
    painter.drawEllipse(centre, radius * 0.62, radius * 0.62);
}

// Stroke letters, so that no font is needed: each letter a polyline (or two) in a 4 x 6 box.
void drawEngraving(QPainter& painter, const QPointF& centre, const QString& word)
{
    struct Letter
    {
        QChar character;
        QVector<QVector<QPointF>> strokes;
    };
    static const Letter letters[] = {
        { QLatin1Char('T'), { { { 0, 0 }, { 4, 0 } }, { { 2, 0 }, { 2, 6 } } } },
        { QLatin1Char('E'), { { { 4, 0 }, { 0, 0 }, { 0, 6 }, { 4, 6 } }, { { 0, 3 }, { 3, 3 } } } },
        { QLatin1Char('S'), { { { 4, 0 }, { 0, 0 }, { 0, 3 }, { 4, 3 }, { 4, 6 }, { 0, 6 } } } },
    };
    constexpr double advance = 6;
    const double width = word.size() * advance - 2;
    painter.setPen(QPen(QColor(176, 182, 192), 1.1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < word.size(); ++i) {
        const QPointF origin(centre.x() - width / 2 + i * advance, centre.y() - 3);
        for (const Letter& letter : letters) {
            if (letter.character != word.at(i))
                continue;
            for (const QVector<QPointF>& stroke : letter.strokes) {
                QPolygonF line;
                for (const QPointF& point : stroke)
                    line << origin + point;
                painter.drawPolyline(line);
            }
        }
    }
}

// The TEST button: a plain round push button in a recess, its name printed beneath; no symbol that
// would make it look like a power button.
void drawTestButton(QPainter& painter, const QPointF& centre, double radius)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(22, 25, 30));
    painter.drawEllipse(centre, radius + 3, radius + 3);

    QRadialGradient cap(centre - QPointF(radius * 0.3, radius * 0.35), radius * 1.3);
    cap.setColorAt(0.0, QColor(206, 210, 216));
    cap.setColorAt(1.0, QColor(112, 118, 128));
    painter.setPen(QPen(QColor(60, 64, 72), 1));
    painter.setBrush(cap);
    painter.drawEllipse(centre, radius, radius);
    // A shallow dish in the middle.
    QRadialGradient dish(centre + QPointF(radius * 0.2, radius * 0.25), radius * 0.6);
    dish.setColorAt(0.0, QColor(140, 146, 156));
    dish.setColorAt(1.0, QColor(170, 176, 184));
    painter.setPen(Qt::NoPen);
    painter.setBrush(dish);
    painter.drawEllipse(centre, radius * 0.55, radius * 0.55);

    drawEngraving(painter, centre + QPointF(0, radius + 11), QStringLiteral("TEST"));
}

void drawDevice(QPainter& painter)
{
    const double middle = (centerDialCentre.x() + testButtonCentre.x()) / 2;
    const QRectF body(middle - 84, 116, 168, 276);
    drawBody(painter, body);
    drawDisplay(painter, QRectF(middle - 64, 136, 128, 92));
    drawDial(painter, centerDialCentre, centerDialRadius);
    drawTestButton(painter, testButtonCentre, testButtonRadius);

    // Status LED between the display and the buttons.
    QRadialGradient led(QPointF(middle, 244), 4);
    led.setColorAt(0.0, QColor(170, 255, 190));
    led.setColorAt(1.0, QColor(40, 150, 80));
    painter.setPen(Qt::NoPen);
    painter.setBrush(led);
    painter.drawEllipse(QPointF(middle, 244), 2.5, 2.5);

    // A speaker grille on the lower part of the face; no other button than the two the steps name.
    painter.setBrush(QColor(26, 29, 35));
    for (int row = 0; row < 3; ++row)
        painter.drawRoundedRect(QRectF(middle - 30, 326 + row * 10, 60, 4), 2, 2);

    // USB-C socket in the bottom edge.
    painter.setBrush(QColor(14, 16, 20));
    painter.setPen(QPen(QColor(150, 156, 166), 1));
    painter.drawRoundedRect(QRectF(middle - 11, body.bottom() - 8, 22, 7), 3.5, 3.5);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;

    QImage image(pictureWidth, pictureHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawBackdrop(painter);
    drawDevice(painter);
    drawStatusBand(painter);
    painter.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "JPG", 92) ? 0 : 1;
}
