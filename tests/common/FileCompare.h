// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// -1 when the file cannot be opened.
int fileSize(const QString& path);
// False when either file cannot be read or there is nothing to compare.
bool filesEqual(const QString& pathA, const QString& pathB);
