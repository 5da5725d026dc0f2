// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ProcessEnd.h"

#include "WindowsText.h"

#include <windows.h>

// Forcibly ends a process by its id, reporting no failure to the caller.
void endProcessAtOnce(qint64 processId)
{
    if (processId <= 0)
        return;
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(processId));
    // Null when no such process exists or access is denied.
    if (!process)
        return;
    ::TerminateProcess(process, windowsKilledExitCode);
    ::CloseHandle(process);
}
