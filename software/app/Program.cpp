// SPDX-License-Identifier: GPL-3.0-or-later
#include "Program.h"

#include "AlreadyRunning.h"
#include "AppGlobals.h"
#include "StartFailure.h"
#include "StartUp.h"
#include "platform/SignalQuit.h"
#include "platform/SingleInstance.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDebug>

namespace {

// A second start means the user looks for this window.
void bringWindowToFront()
{
    qInfo() << "Another copy was started: bringing the window to the front";
    if (!mainWindow)
        return;
    mainWindow->showNormal();
    mainWindow->raise();
    mainWindow->activateWindow();
}

} // namespace

int runProgram(QApplication& application, const std::function<void()>& started)
{
    // Taken before anything else runs: a second copy must not touch the device at all. Static, so that
    // an option error, which ends the program through exit(), releases it in order as well.
    static SingleInstance instance;
    const SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::HeldByAnother) {
        SingleInstance::askHolderToRaise();
        // A termination signal closes the message box as it would end the program.
        quitOnTerminationSignals(&application);
        return reportAlreadyRunning();
    }
    if (!startUp())
        return startFailureExitCode;
    if (claim == SingleInstance::Claim::Unavailable)
        qInfo() << "No lock against a second copy of the program:" << SingleInstance::lockName();
    instance.onRaiseRequested(bringWindowToFront);
    if (started)
        started();
    return shutDown(application.exec());
}
