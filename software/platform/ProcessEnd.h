// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

// Ends the tool run with this process id at once, with the process group it leads, if any (Unix).
// Safe to call from a signal handler and from the console-event thread of Windows.
void endProcessAtOnce(qint64 processId);
