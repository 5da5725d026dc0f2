// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

#include <future>

// The window's background picture. Decoding the JPEG is the costliest single step of start-up, so
// start-up begins it on another thread while the toolkit and the fonts are set up, and hands the result
// to the window, which takes it when it first paints.
std::shared_future<QImage> startDecodingBackgroundPicture();
// The picture decoded here and now.
QImage decodeBackgroundPicture();
