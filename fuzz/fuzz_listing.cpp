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
        if (count != 0)
            qFatal("no serial expected, %d found", count);
        break;
    case ListingCode::unusable_serial:
        if (count != 0 || hexadecimal.match(result.unusableSerial).hasMatch())
            qFatal("an unusable serial expected, %d serials found", count);
        break;
    default:
        qFatal("listing code %d out of range", int(result.code));
    }
    // One boot-loader's serial must be able to pin a command; several may carry any serials, the same
    // one included.
    if (count == 1 && !hexadecimal.match(result.serials.first()).hasMatch())
        qFatal("the serial is not hexadecimal");
    return 0;
}
