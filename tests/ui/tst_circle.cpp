// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Circle.h"

#include <QImage>
#include <QtTest>

namespace {

// Draws the marker as the window does: a child over a white background that must stay visible
// around the stroke. Returns the marker's area of the grabbed parent.
QImage renderOnWhite(int radius, int penWidth, const QColor& color)
{
    QWidget parent;
    parent.resize(2 * radius + 20, 2 * radius + 20);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::white);
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    Circle circle(radius + 10, radius + 10, radius, penWidth, color, &parent);
    return parent.grab(circle.geometry()).toImage();
}

} // namespace

class TestCircle : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("penWidth");
        QTest::addColumn<QRect>("widgetRect");
        QTest::addColumn<QRect>("ellipse");

        // Centre (490, 258) in the window.
        QTest::newRow("shipped 'On button'") << 15 << 15 << QRect(475, 243, 30, 30) << QRect(7, 7, 16, 16);
        QTest::newRow("ring") << 10 << 4 << QRect(480, 248, 20, 20) << QRect(2, 2, 16, 16);
        QTest::newRow("thin pen") << 10 << 1 << QRect(480, 248, 20, 20) << QRect(0, 0, 20, 20);
        QTest::newRow("odd pen") << 13 << 13 << QRect(477, 245, 26, 26) << QRect(6, 6, 14, 14);
        QTest::newRow("radius 0") << 0 << 0 << QRect(490, 258, 0, 0) << QRect(0, 0, 0, 0);
    }

    void geometry()
    {
        QFETCH(int, radius);
        QFETCH(int, penWidth);
        QFETCH(QRect, widgetRect);
        QFETCH(QRect, ellipse);

        QWidget window;
        Circle circle(490, 258, radius, penWidth, QColor("#60FF4040"), &window);
        QCOMPARE(circle.geometry(), widgetRect);
        QCOMPARE(circle.ellipseRect(), ellipse);
        QCOMPARE(circle.sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
        QVERIFY(!circle.autoFillBackground());
    }

    void drawsDisc()
    {
        const QImage image = renderOnWhite(15, 15, QColor("#60FF4040"));
        // Translucent red over white: red stays full, green and blue drop to about 255 - 0.376 * 191.
        // (The very centre is only just covered by the stroke's inner edge, so look beside it.)
        const QColor stroke = image.pixelColor(8, 15);
        QCOMPARE(stroke.red(), 255);
        QVERIFY2(qAbs(stroke.green() - 183) <= 3, qPrintable(QString::number(stroke.green())));
        QCOMPARE(stroke.green(), stroke.blue());
        // The corners keep the background: only the stroke is drawn.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(image.pixelColor(29, 29), QColor(Qt::white));
    }

    void drawsRing()
    {
        const QImage image = renderOnWhite(10, 4, QColor(Qt::blue));
        QCOMPARE(image.pixelColor(10, 10), QColor(Qt::white)); // the hole
        QCOMPARE(image.pixelColor(1, 10), QColor(Qt::blue)); // on the stroke
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
    }

    void invalidColourDrawsNothing()
    {
        const QImage image = renderOnWhite(10, 10, QColor());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(image.pixelColor(x, y), QColor(Qt::white));
        }
    }
};

QTEST_MAIN(TestCircle)
#include "tst_circle.moc"
