// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackgroundPicture.h"

#include <future>

namespace {

std::shared_future<QImage>& decoding()
{
    static std::shared_future<QImage> picture;
    return picture;
}

} // namespace

void startDecodingBackgroundPicture()
{
    if (decoding().valid())
        return;
    decoding() = std::async(std::launch::async, [] {
        return QImage(QStringLiteral(":resources/background.jpg"));
    }).share();
}

QImage backgroundPicture()
{
    startDecodingBackgroundPicture();
    return decoding().get();
}

void finishDecodingBackgroundPicture()
{
    if (decoding().valid())
        decoding().wait();
}
