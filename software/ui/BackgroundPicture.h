// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>

// The window's background picture. Decoding the JPEG is the costliest single step of start-up, so
// start-up begins it on another thread while the toolkit and the fonts are set up; the window takes
// the result when it first paints. Main thread only.
void startDecodingBackgroundPicture();
// The decoded picture; decodes it here if that was not started before.
QImage backgroundPicture();
// Waits for a decoding still running, so that it does not outlive the application object.
void finishDecodingBackgroundPicture();
