#include "StartUp.h"

#include "AppGlobals.h"
#include "Options.h"
#include "Platform.h"
#include "SignalQuit.h"
#include "WorkingDir.h"
#include "Wiring.h"
#include "dfu/Simulator.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "logging/LogWindow.h"
#include "records/FwInfo.h"
#include "resources/EmbeddedResources.h"
#include "ui/BackgroundPicture.h"
#include "ui/Fonts.h"
#include "ui/MainWindow.h"
#include "worker/SM_A.h"

#include <QApplication>
#include <QDebug>
#include <QThread>

namespace {

constexpr const char* debugFlagText()
{
#ifdef LUMETRA_DEBUG_BUILD
    return "defined";
#else
    return "not defined";
#endif
}

} // namespace

void startUp()
{
    initEmbeddedResources();
    auto* application = qApp;

    parseOptions(*application);
    // Decoded on another thread while the rest of start-up runs; the window needs it at its first paint.
    // Not before the options: an option error ends the program at once.
    startDecodingBackgroundPicture();
    setupDefaultFont();

    logWindow = new LogWindow();
    if (useLogWindow)
        qInstallMessageHandler(messageHandler);

    if (simulator::use)
        qInfo() << "Will use simulator (i.e. option 'use_simulator).";
    else
        qInfo() << "Will use real device (i.e. no option 'use_simulator'.)";

    if (simulator::use)
        setUpSimulator(false);
    else
        setToolDirectory(workingDir.path());

    qInfo().noquote() << "Compiled for platform (OS):" << platformName(platformId()) << "with 'DEBUG'"
                      << debugFlagText();

    extractEmbeddedFiles({FileId::FirmwareDfu, FileId::FirmwareBin, FileId::DfuUtilExe}, true);
    makeExecutable(toolPath());
    testToolExecution();

    const FW_Info& desired = desiredFwInfo();
    qInfo().noquote() << "Desired (embedded)" << desired.toString();

    appSettings.gui = GuiSettings(QStringLiteral(":resources/settings_GUI.json"));
    appSettings.productType = desired.product.type;
    appSettings.revisionText = desired.rev;

    mainWindow = createMainWindow(appSettings.gui, appSettings.productType, appSettings.revisionText, nullptr,
                                  simulator::use);
    mainWindow->setWindowTitle(QStringLiteral("Lumetra Firmware Upgrade Tool"));

    const QString firmwareDfuPath = workingFilePath(firmwareDfuName);
    const QString firmwareBinPath = workingFilePath(firmwareBinName);
    const QString uploadedFwPath = workingFilePath(uploadedFwName);
    sm_A = new SM_A(firmwareDfuPath, firmwareBinPath, uploadedFwPath, nullptr);
    sm_A->idleSleepMs = 500;
    sm_A->connectedSleepMs = 1000;
    sm_A->addDebugConnections();

    sm_B = new SM_B(sm_A, appSettings.productType, appSettings.revisionText);
    sm_B->addDebugConnections();

    wireUp(application);
    QObject::connect(sm_B, &QStateMachine::started, startWorker);
    quitOnTerminationSignals(application);

    sm_B->start();
    mainWindow->show();
}

int shutDown(int exitCode)
{
    qInfo() << "app.exec() returns: " << exitCode;
    finishDecodingBackgroundPicture();
    if (sm_B)
        sm_B->stop();
    if (sm_A)
        sm_A->requestStop();
    qInfo() << "Waiting 2 s before deleting objects";
    QThread::sleep(2);
    delete sm_A;
    sm_A = nullptr;
    delete sm_B;
    sm_B = nullptr;
    return exitCode;
}
