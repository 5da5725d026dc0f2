// libFuzzer target: the listing is dfu-util's output, shaped by whatever devices are attached.
#include "QuietLog.h"
#include "dfu/DeviceListing.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const ListingClassification result = classifyListing(output);
    if (result.code == ListingCode::one_dfu_device && result.serials.size() != 1)
        qFatal("one device with %d serials", int(result.serials.size()));
    return 0;
}
