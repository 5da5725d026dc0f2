// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

enum class Platform { Linux = 0, macOS = 1, windows = 2, unknown = 3 };

// The platform this build was made for.
Platform platformId();
QString platformName(Platform platform);
bool isWindows(Platform platform);
