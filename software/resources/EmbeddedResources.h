// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Registers the embedded files under ":resources/"; the resource data lives in a static library,
// so the linker keeps it only when this is called.
void initEmbeddedResources();

// SHA-256 of the embedded "firmware.bin" and "firmware.dfu" as the build made them, in lower-case hex.
extern const char embeddedFirmwareBinSha256[];
extern const char embeddedFirmwareDfuSha256[];
