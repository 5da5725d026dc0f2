// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// libusb's declarations. The emulator is built with hidden visibility; declared here with default
// visibility, exactly the libusb entry points it defines are exported.
#pragma GCC visibility push(default)
#include <libusb.h>
#pragma GCC visibility pop
