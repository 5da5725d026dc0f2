// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestPathsConfig.h"

#include <QString>

// Turns a path relative to the tests' source folder into a full one.
inline QString testsSourcePath(const QString& relative)
{
    return QString::fromUtf8(lumetraTestsSourceDir) + QLatin1Char('/') + relative;
}
