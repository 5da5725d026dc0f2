// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FontConfigPreload.h"
#include "app/Options.h"
#include "app/Program.h"
#include "app/StartFailure.h"
#include "platform/SignalQuit.h"
#include "resources/EmbeddedResources.h"
#include "ui/ProgramIdentity.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char* argv[])
{
    resetInheritedSignalState();
    catchTerminationSignals();

    // The device listing matches two short patterns against a few lines twice a second: the regular
    // expression JIT would load its compiler and map executable pages (about 250 KB) to save nothing.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");

    // --help and --version need no window system and must answer while another copy runs, and an option
    // not understood is named with or without a display: they are read before the application object
    // and the one-copy lock, the window system's own options passed over. The switches are read again
    // once the application object has taken those out.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        const OptionRequest request = readOptionsBeforeWindowSystem(arguments);
        if (request.action != OptionRequest::Action::Run) {
            initEmbeddedResources();
            answerInformationRequest(request);
        }
    }

    int exitCode = 0;
    {
        // Beside the application object's construction, which does not use it.
        FontConfigPreload fontConfig;
        const QtMessageHandler previousHandler = qInstallMessageHandler(endWithoutWindowSystem);
        QApplication app(argc, argv);
        qInstallMessageHandler(previousHandler);
        fontConfig.wait();
        applyProgramIdentity();
        // The working directory comes into being in startUp and goes in shutDown.
        exitCode = runProgram(app);
    }
    return exitCode;
}
