// SPDX-License-Identifier: GPL-3.0-or-later
// The termination requests of Windows: the console's Ctrl+C, Ctrl+Break and closing, logging off and
// shutting down, as far as a console reports them to the program.
#include "platform/SignalQuit.h"

#include <QCoreApplication>

#include <windows.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<int> caughtRequests { 0 };
std::atomic<void (*)()> repeatedAction { nullptr };
std::atomic<int> pendingExitCode { 0 };
std::mutex targetMutex;
QCoreApplication* target = nullptr; // guarded by targetMutex

// The exit codes of the matching Unix signals, so that callers see the same numbers everywhere.
int exitCodeFor(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return 128 + 2; // SIGINT
    case CTRL_BREAK_EVENT:
        return 128 + 3; // SIGQUIT
    case CTRL_CLOSE_EVENT:
        return 128 + 1; // SIGHUP
    default:
        return 128 + 15; // SIGTERM: logoff, shutdown
    }
}

void askToQuit()
{
    const std::lock_guard<std::mutex> lock(targetMutex);
    if (!target)
        return;
    QCoreApplication* application = target;
    const int code = pendingExitCode;
    QMetaObject::invokeMethod(
        application, [application, code] { application->exit(code); }, Qt::QueuedConnection);
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    // The first one asks for the ordinary shutdown, which waits for the transfer under way; a further
    // one no longer waits for a run that only asks the device.
    if (++caughtRequests > 1) {
        if (void (*action)() = repeatedAction)
            action();
    }
    int expected = 0;
    pendingExitCode.compare_exchange_strong(expected, exitCodeFor(event));
    askToQuit();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // After closing, logoff and shutdown the system ends the process as soon as this returns: it
    // never does, so the program ends by itself once the transfer is done (or when the system's
    // own time limit runs out).
    ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

void resetInheritedSignalState()
{
    // A parent that started us in a new process group left Ctrl+C switched off; switch it on again.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
}

void catchTerminationSignals()
{
    static const bool installed = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != FALSE;
    Q_UNUSED(installed)
}

void quitOnTerminationSignals(QCoreApplication* application)
{
    catchTerminationSignals();
    {
        const std::lock_guard<std::mutex> lock(targetMutex);
        if (target == application)
            return;
        target = application;
    }
    QObject::connect(application, &QObject::destroyed, [] {
        const std::lock_guard<std::mutex> lock(targetMutex);
        target = nullptr;
    });
    // A request that came before the event loop acts as soon as it runs.
    if (pendingExitCode != 0)
        askToQuit();
}

void setRepeatedTerminationAction(void (*action)())
{
    repeatedAction = action;
}

int terminationSignalCount()
{
    return caughtRequests;
}
