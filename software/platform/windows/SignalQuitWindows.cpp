// SPDX-License-Identifier: GPL-3.0-or-later
// Windows has no termination signals for a window program: it is attached to no console, so a console's
// Ctrl+C, Ctrl+Break or closing never reaches it (the console that started it has already given its
// prompt back). What ends it in order are closing its window (taskkill without /F asks that too) and the
// end of the session, which SessionEndHold holds off during an upgrade. So there is nothing to catch.
#include "platform/SignalQuit.h"

void resetInheritedSignalState() { }

void catchTerminationSignals() { }

void quitOnTerminationSignals(QCoreApplication*) { }

void setRepeatedTerminationAction(void (*)(void*), void*) { }

int terminationSignalCount()
{
    return 0;
}
