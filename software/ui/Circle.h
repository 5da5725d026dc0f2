// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

// A translucent ring (or disc) that shows which device button to press.
class Circle : public QWidget
{
    Q_OBJECT

public:
    Circle(
        int centerX, int centerY, int radius, int penWidth, const QColor& color, QWidget* parent = nullptr);

    // The rectangle whose ellipse is stroked.
    QRect ellipseRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int centerX;
    int centerY;
    int radius;
    int penWidth;
    QColor color;
};
