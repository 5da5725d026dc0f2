// SPDX-License-Identifier: GPL-3.0-or-later
#include "Program.h"

#include "AlreadyRunning.h"
#include "StartFailure.h"
#include "StartUp.h"
#include "platform/SignalQuit.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QDebug>

int runProgram(QApplication& application, const std::function<void()>& started)
{
    // Taken before anything else runs: a second copy must not touch the device at all. Static, so that
    // an option error, which ends the program through exit(), removes the lock file as well.
    static SingleInstance instance;
    const SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::HeldByAnother) {
        // A termination signal closes the message box as it would end the program.
        quitOnTerminationSignals(&application);
        return reportAlreadyRunning();
    }
    if (!startUp())
        return startFailureExitCode;
    if (claim == SingleInstance::Claim::Unavailable)
        qInfo() << "No lock against a second copy of the program:" << SingleInstance::lockPath();
    if (started)
        started();
    return shutDown(application.exec());
}
