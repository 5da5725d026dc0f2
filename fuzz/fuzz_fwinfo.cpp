// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: firmware info blocks come from the device's flash and from images.
#include "QuietLog.h"
#include "records/FwInfo.h"

#include <cstddef>
#include <cstdint>

namespace {

// A text field is 32 bytes with its terminator inside, and each byte decodes to at most one
// UTF-16 unit.
constexpr int longestText = 31;

void checkText(const QString& text, const char* what)
{
    if (text.size() > longestText)
        qFatal("%s longer than %d characters", what, longestText);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const FW_Info info = parseFwInfo(bytes);
    checkText(info.name, "name");
    checkText(info.rev, "revision");
    for (const auto& pair : info.details) {
        checkText(pair.first, "detail key");
        checkText(pair.second, "detail value");
        if (pair.first.isEmpty() || pair.second.isEmpty())
            qFatal("empty detail text kept");
    }
    if (!info.valid && (info.product.type != 0 || !info.name.isEmpty() || !info.details.isEmpty()))
        qFatal("invalid record that is not the default one");
    (void)info.toString();
    for (int offset : { 0, int(size) - 40, int(size) - 1, int(size), int(size) + 40 })
        checkText(readFixedString(bytes, offset < 0 ? 0 : offset), "text field");
    return 0;
}
