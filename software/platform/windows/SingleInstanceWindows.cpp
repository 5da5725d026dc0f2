// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per machine on Windows: a named mutex in the global namespace, which every session sees.
#include "platform/SingleInstance.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>

#include <windows.h>

namespace {

const wchar_t mutexName[] = L"Global\\LumetraUpgrade.SingleInstance";

// The message a second copy sends to every top-level window of the session; only this program knows it.
UINT raiseMessage()
{
    static const UINT message = ::RegisterWindowMessageW(L"LumetraUpgrade.Raise");
    return message;
}

class RaiseRequestFilter : public QAbstractNativeEventFilter
{
public:
    explicit RaiseRequestFilter(std::function<void()> raise)
        : m_raise(std::move(raise))
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override
    {
        Q_UNUSED(result)
        const auto* msg = static_cast<const MSG*>(message);
        if (eventType != "windows_generic_MSG" || msg->message != raiseMessage() || raiseMessage() == 0)
            return false;
        // One broadcast reaches each of the program's top-level windows; one raise is enough.
        if (msg->time != m_lastTime) {
            m_lastTime = msg->time;
            m_raise();
        }
        return true;
    }

private:
    std::function<void()> m_raise;
    DWORD m_lastTime = 0;
};

} // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    if (m_filter && QAbstractEventDispatcher::instance())
        QAbstractEventDispatcher::instance()->removeNativeEventFilter(m_filter.get());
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

void SingleInstance::onRaiseRequested(std::function<void()> raise)
{
    if (!m_mutex || !QAbstractEventDispatcher::instance())
        return;
    m_filter = std::make_unique<RaiseRequestFilter>(std::move(raise));
    QAbstractEventDispatcher::instance()->installNativeEventFilter(m_filter.get());
}

void SingleInstance::askHolderToRaise()
{
    // The copy just started by the user may give the foreground away; the running one could not take it.
    ::AllowSetForegroundWindow(ASFW_ANY);
    if (raiseMessage() != 0)
        ::PostMessageW(HWND_BROADCAST, raiseMessage(), 0, 0);
}
