// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per machine on Windows: a named mutex in the global namespace, which every session sees.
#include "platform/SingleInstance.h"

#include <windows.h>

namespace {

const wchar_t mutexName[] = L"Global\\LumetraUpgrade.SingleInstance";

} // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    if (m_mutex)
        ::CloseHandle(m_mutex);
}

QString SingleInstance::lockName()
{
    return QString::fromWCharArray(mutexName);
}

SingleInstance::Claim SingleInstance::claim()
{
    // The mutex is never owned, only held open: the system removes it when the last handle closes,
    // however the program ends.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutexName);
    const DWORD error = ::GetLastError();
    if (!mutex) {
        // Another user's copy made it with a default security that lets nobody else open it.
        return error == ERROR_ACCESS_DENIED ? Claim::HeldByAnother : Claim::Unavailable;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return Claim::HeldByAnother;
    }
    m_mutex = mutex;
    return Claim::Claimed;
}

// A second copy only says that one runs; bringing the first copy's window forward is not built here yet.
void SingleInstance::onRaiseRequested(std::function<void()> raise)
{
    Q_UNUSED(raise)
}

void SingleInstance::askHolderToRaise() { }
