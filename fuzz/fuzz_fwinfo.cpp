// libFuzzer target: firmware info blocks come from the device's flash and from images.
#include "QuietLog.h"
#include "records/FwInfo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const FW_Info info = parseFwInfo(bytes);
    if (info.name.size() > 31 || info.rev.size() > 31)
        qFatal("text field longer than 31 characters");
    (void)info.toString();
    for (int offset : {-1, 0, int(size) - 1, int(size), int(size) + 40})
        (void)readFixedString(bytes, offset < 0 ? 0 : offset);
    return 0;
}
