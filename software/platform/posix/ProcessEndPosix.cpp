// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProcessEnd.h"

#include <csignal>
#include <sys/types.h>

void endProcessAtOnce(qint64 processId)
{
    if (processId <= 0)
        return;
    // The tool's process group as well, should it lead one, so that its own children go with it.
    ::kill(-pid_t(processId), SIGKILL);
    ::kill(pid_t(processId), SIGKILL);
}
