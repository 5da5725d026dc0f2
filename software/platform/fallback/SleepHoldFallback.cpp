// SPDX-License-Identifier: GPL-3.0-or-later
// No known way to hold off sleep here: nothing is taken, and a transfer runs as it would anyway.
#include "platform/SleepHold.h"

struct SleepHold::Lock
{
};

SleepHold::SleepHold(const QString& reason)
{
    Q_UNUSED(reason)
}

SleepHold::~SleepHold() = default;
