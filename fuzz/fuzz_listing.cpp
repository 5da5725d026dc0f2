// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the listing is dfu-util's output, shaped by whatever devices are attached.
#include "QuietLog.h"
#include "dfu/DeviceListing.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QRegularExpression hexadecimal(QStringLiteral("\\A[0-9a-fA-F]+\\z"));

    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const ListingClassification result = classifyListing(output);
    const int count = result.serials.size();
    switch (result.code) {
    case ListingCode::one_dfu_device:
    case ListingCode::invalid_dfu_device:
        if (count != 1)
            qFatal("one serial expected, %d found", count);
        break;
    case ListingCode::multiple_dfu_devices:
        if (count < 2)
            qFatal("several serials expected, %d found", count);
        break;
    case ListingCode::no_dfu_device:
        break;
    default:
        qFatal("listing code %d out of range", int(result.code));
    }
    for (int i = 0; i < count; ++i) {
        if (!hexadecimal.match(result.serials.at(i)).hasMatch())
            qFatal("serial %d is not hexadecimal", i);
        if (i > 0 && result.serials.at(i) == result.serials.at(i - 1))
            qFatal("serial %d repeats its predecessor", i);
    }
    return 0;
}
