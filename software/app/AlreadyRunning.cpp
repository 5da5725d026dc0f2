// SPDX-License-Identifier: GPL-3.0-or-later
#include "AlreadyRunning.h"

#include <QMessageBox>

#include <cstdio>

namespace {

// Reports a refused second start on standard error and in a message box.
const char alreadyRunningText[]
    = "Lumetra Firmware Upgrade Tool is already running. Only one copy at a time may work with the device.";

} // namespace

int reportAlreadyRunning()
{
    // Written first because the box blocks until the user dismisses it.
    std::fprintf(stderr, "%s\n", alreadyRunningText);
    std::fflush(stderr);
    QMessageBox::warning(
        nullptr, QStringLiteral("Lumetra Firmware Upgrade Tool"), QString::fromLatin1(alreadyRunningText));
    return 1;
}
