// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SignalQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int handledSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

int signalPipe[2] = { -1, -1 };
std::atomic<int> caughtSignals { 0 };
std::atomic<void (*)(void*)> repeatedAction { nullptr };
std::atomic<void*> repeatedActionContext { nullptr };
static_assert(std::atomic<void*>::is_always_lock_free, "read in a signal handler");

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    // The first one asks for the ordinary shutdown, which waits for the tool run under way; a further
    // one no longer waits for a run that only asks the device.
    if (++caughtSignals > 1) {
        if (void (*action)(void*) = repeatedAction)
            action(repeatedActionContext);
    }
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

void resetInheritedSignalState()
{
    ::signal(SIGCHLD, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (const int signalNumber : handledSignals)
        sigaddset(&set, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void catchTerminationSignals()
{
    if (signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    // A burst of signals must never block the handler.
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

void quitOnTerminationSignals(QCoreApplication* application)
{
    catchTerminationSignals();
    if (signalPipe[0] < 0 || application->findChild<QSocketNotifier*>(QStringLiteral("terminationSignals")))
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, application);
    notifier->setObjectName(QStringLiteral("terminationSignals"));
    QObject::connect(notifier, &QSocketNotifier::activated, application, [application] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1)
            application->exit(128 + int(byte));
    });
}

void setRepeatedTerminationAction(void (*action)(void*), void* context)
{
    // The handler reads the action first: it never sees a new action with the old context.
    repeatedAction = nullptr;
    repeatedActionContext = context;
    repeatedAction = action;
}

int terminationSignalCount()
{
    return caughtSignals;
}
