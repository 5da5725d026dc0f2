// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FontConfigPreload.h"
#include "app/Program.h"
#include "app/StartFailure.h"
#include "dfu/ToolRunner.h"
#include "platform/SignalQuit.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    resetInheritedSignalState();
    catchTerminationSignals();
    setRepeatedTerminationAction(abandonQueryRun);

    // The device listing matches two short patterns against a few lines twice a second: the regular
    // expression JIT would load its compiler and map executable pages (about 250 KB) to save nothing.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");

    int exitCode = 0;
    {
        // Beside the application object's construction, which does not use it.
        FontConfigPreload fontConfig;
        const QtMessageHandler previousHandler = qInstallMessageHandler(endWithoutWindowSystem);
        QApplication app(argc, argv);
        qInstallMessageHandler(previousHandler);
        fontConfig.wait();
        // The working directory comes into being in startUp and goes in shutDown.
        exitCode = runProgram(app);
    }
    return exitCode;
}
