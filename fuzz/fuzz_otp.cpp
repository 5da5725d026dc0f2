// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: OTP blocks come from the device.
#include "QuietLog.h"
#include "records/OtpInfo.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Feeds the input to the OTP parser and aborts through qFatal when the record contradicts itself:
// valid requires a product type, and blank excludes both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const OTP_Info info = parseOtpInfo(bytes);
    if (info.valid && !isProductType(info.product.type))
        qFatal("valid OTP record without a product type");
    if (info.blank && (info.valid || info.product.type != 0))
        qFatal("blank OTP record that is valid or typed");
    // std::all_of is true for an empty range, so a zero-length input must come back as blank too.
    const bool erased = std::all_of(data, data + size, [](std::uint8_t byte) { return byte == 0xFF; });
    if (info.blank != erased)
        qFatal("blank is %d for a block that is %serased", int(info.blank), erased ? "" : "not ");
    (void)info.toString();
    return 0;
}
