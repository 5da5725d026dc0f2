// SPDX-License-Identifier: GPL-3.0-or-later
#include "Program.h"

#include "AlreadyRunning.h"
#include "AppGlobals.h"
#include "StartFailure.h"
#include "StartUp.h"
#include "dfu/ToolRunner.h"
#include "platform/SignalQuit.h"
#include "platform/SingleInstance.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDebug>
#include <QScopeGuard>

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

int runProgram(QApplication& application, const std::function<void(ToolRunner&)>& started)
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
    // Every tool run of this program goes through this runner; a second termination signal ends its
    // run under way if that run only reads from the device. The action is taken back before the
    // runner goes.
    ToolRunner runner;
    setRepeatedTerminationAction(&ToolRunner::abandonQueryRunOf, &runner);
    const auto forgetRunner = qScopeGuard([] { setRepeatedTerminationAction(nullptr, nullptr); });
    if (!startUp(runner))
        return startFailureExitCode;
    if (claim == SingleInstance::Claim::Unavailable)
        qInfo() << "No lock against a second copy of the program:" << SingleInstance::lockName();
    instance.onRaiseRequested(bringWindowToFront);
    if (started)
        started(runner);
    return shutDown(application.exec(), runner);
}
