// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Where the program's windows go: always inside the available area of a screen (the screen without
// its panels and docks), frame included. Rectangles are client areas, as setGeometry takes them.

// The largest scale, at most `preferred`, at which `designSize` scaled, plus the frame, fits into
// `available`.
double fittingScale(double preferred, const QSize& designSize, const QMargins& frame, const QRect& available);

// A window of `size`, centred horizontally in `available` and `topOffset` below its top edge, as far
// as the room allows.
QRect placedAtTop(const QSize& size, const QMargins& frame, int topOffset, const QRect& available);

// A window of `size` beside the window whose frame is `neighbour`: to its right where it fits, else to
// its left; else overlapping it, but beside `keepClear` (a part of the neighbour that must stay in
// view), on the side with more room and narrowed as far as `minimumWidth`, where that room is there;
// else at the right edge of `available`. Top-aligned with the neighbour, and moved up as far as it
// must to end inside `available`; a window larger than `available` is shrunk.
QRect placedBeside(const QRect& neighbour, const QSize& size, const QMargins& frame, const QRect& available,
    const QRect& keepClear = QRect(), int minimumWidth = 0);

// The frame the window system draws around `window`: the real one once it is known, else an estimate
// (a title bar of two text lines and thin borders), which is all there is before the first show.
QMargins windowFrame(const QWidget* window);
