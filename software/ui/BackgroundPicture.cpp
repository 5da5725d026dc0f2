// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackgroundPicture.h"

// Decodes the background picture from the resources, either directly or on a separate thread.
std::shared_future<QImage> startDecodingBackgroundPicture()
{
    return std::async(std::launch::async, decodeBackgroundPicture).share();
}

QImage decodeBackgroundPicture()
{
    return QImage(QStringLiteral(":resources/background.jpg"));
}
