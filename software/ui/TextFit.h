// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

// Free room, in pixels, that the words of the button and of the bar keep from the ring or frame
// around them.
constexpr int textClearance = 2;

// `font`, or a smaller size of it, in which `text` on one line fits into `room` (its width and the
// font's whole height): the desktop's font may be larger than the fixed places of the window were
// made for. Never below a size that can still be read.
QFont fittedFont(const QFont& font, const QString& text, const QSize& room);
