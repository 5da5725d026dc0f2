// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScreenFit.h"

#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

namespace {

// Below this the window's texts, which do not shrink with the scale, no longer fit its picture.
constexpr double smallestScale = 0.5;

} // namespace

// Gives `preferred` back unchanged when there is no usable screen area or design size, which also
// keeps the divisions below away from zero.
double fittingScale(double preferred, const QSize& designSize, const QMargins& frame, const QRect& available)
{
    if (!available.isValid() || designSize.isEmpty())
        return preferred;
    const double width = available.width() - frame.left() - frame.right();
    const double height = available.height() - frame.top() - frame.bottom();
    // Say 800 x 600 is to fit 1020 x 540 of client room at a preferred 1.0: the ratios are 1.275
    // and 0.9, so the height decides and 0.9 results.
    const double fitting = std::min({ preferred, width / designSize.width(), height / designSize.height() });
    // The floor wins over fitting, so on a very small screen the window may still be larger than
    // `available`. A `preferred` already below the floor is kept, never raised to it.
    return std::max(fitting, std::min(preferred, smallestScale));
}

QRect placedAtTop(const QSize& size, const QMargins& frame, int topOffset, const QRect& available)
{
    const int frameWidth = size.width() + frame.left() + frame.right();
    const int frameHeight = size.height() + frame.top() + frame.bottom();
    const int left = available.x() + std::max(0, (available.width() - frameWidth) / 2);
    // The outer max comes last: a frame taller than the area makes the room negative, and the
    // offset is then 0, which keeps the title bar in view.
    const int offset = std::max(0, std::min(topOffset, available.height() - frameHeight));
    return QRect(QPoint(left + frame.left(), available.y() + offset + frame.top()), size);
}

QRect placedBeside(const QRect& neighbour, const QSize& size, const QMargins& frame, const QRect& available,
    const QRect& keepClear, int minimumWidth)
{
    const int frameSides = frame.left() + frame.right();
    QSize inside(std::min(size.width(), available.width() - frameSides),
        std::min(size.height(), available.height() - frame.top() - frame.bottom()));
    const int frameHeight = inside.height() + frame.top() + frame.bottom();

    int left = neighbour.right() + 1;
    // QRect::right() is the last column inside, hence the + 1 here and below wherever an edge one
    // past the end is meant.
    if (left + inside.width() + frameSides > available.right() + 1) {
        left = neighbour.left() - inside.width() - frameSides;
        if (left < available.left()) {
            // With columns 0 to 999 available and 100 to 499 kept clear, 500 columns are free on
            // the right and 100 on the left; frame sides of 4 leave a client width of 496.
            const int roomRight = keepClear.isValid() ? available.right() - keepClear.right() : 0;
            const int roomLeft = keepClear.isValid() ? keepClear.left() - available.left() : 0;
            const int room = std::max(roomRight, roomLeft) - frameSides;
            // At least 1, so that the default `minimumWidth` of 0 cannot let an empty or negative
            // width through.
            if (keepClear.isValid() && room >= std::max(minimumWidth, 1)) {
                inside.setWidth(std::min(inside.width(), room));
                left = roomRight >= roomLeft ? keepClear.right() + 1
                                             : keepClear.left() - inside.width() - frameSides;
            } else {
                left = available.right() + 1 - inside.width() - frameSides;
            }
        }
    }
    int top = std::min(neighbour.top(), available.bottom() + 1 - frameHeight);
    top = std::max(top, available.top());
    return QRect(QPoint(left + frame.left(), top + frame.top()), inside);
}

QMargins windowFrame(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // Equal rectangles mean that no frame is known, so a visible window without one gets the
    // estimate too.
    if (window->isVisible() && frame != client) {
        return QMargins(client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom());
    }
    const int titleBar = 2 * QFontMetrics(window->font()).height();
    return QMargins(2, titleBar, 2, 2);
}
