// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartUp.h"

#include "AppGlobals.h"
#include "Options.h"
#include "StartFailure.h"
#include "StatusPresenter.h"
#include "TextWarmUp.h"
#include "Wiring.h"
#include "dfu/FirmwareImage.h"
#include "dfu/Simulator.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "logging/LogWindow.h"
#include "platform/Platform.h"
#include "platform/SignalQuit.h"
#include "platform/UsbBusWatcher.h"
#include "platform/WorkingDir.h"
#include "records/FwInfo.h"
#include "resources/EmbeddedResources.h"
#include "ui/BackgroundPicture.h"
#include "ui/Fonts.h"
#include "ui/MainWindow.h"
#include "worker/SM_A.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include <future>
#include <utility>

namespace {

constexpr const char* debugFlagText()
{
#ifdef LUMETRA_DEBUG_BUILD
    return "defined";
#else
    return "not defined";
#endif
}

// Removes what earlier runs left behind, then makes this run's working directory and unpacks into it.
bool prepareWorkingDirectory()
{
    const QStringList bases = workingDirectoryBases();
    for (const QString& base : bases) {
        for (const QString& removed : removeAbandonedWorkingDirs(base))
            qInfo() << "Removed the working directory of an earlier run:" << removed;
    }
    if (!workingDir.create(bases, workingSpaceNeeded())) {
        reportStartFailure(noWorkingDirectoryText(workingDir.errorString()));
        return false;
    }
    if (!unpackWorkingFiles()) {
        reportStartFailure(noWorkingDirectoryText(QStringLiteral("\"%1\" cannot hold the unpacked files")
                                                      .arg(QFileInfo(workingDir.path()).path())));
        workingDir.remove();
        return false;
    }
    return true;
}

// The unpacked copies are what every later check and transfer uses; a damaged program shows here.
bool embeddedFirmwareIntact(const FW_Info& desired)
{
    const QString image = workingFilePath(firmwareBinName);
    const QString dfuFile = workingFilePath(firmwareDfuName);
    bool intact = true;
    if (!firmwareImageIntact(image, embeddedFirmwareSha256())) {
        qWarning() << "The embedded firmware image is damaged (its digest is not the build's):" << image;
        intact = false;
    }
    if (!dfuFileIntact(dfuFile)) {
        qWarning() << "The embedded DfuSe file is damaged (its CRC or digest is not the build's):" << dfuFile;
        intact = false;
    }
    if (!desired.valid) {
        qWarning() << "The embedded firmware image carries no valid info block:" << image;
        intact = false;
    }
    return intact;
}

} // namespace

bool startUp(ToolRunner& runner)
{
    initEmbeddedResources();
    auto* application = qApp;
    // Every message from here on is kept for the log window (Ctrl+L), with or without -l.
    logWindow = new LogWindow();
    logWindow->keepMessages(false);
    // Before the working directory exists: a signal from here on removes it.
    quitOnTerminationSignals(application);

    parseOptions(*application);
    // Decoded on another thread while the rest of start-up runs; the window needs it at its first paint.
    // Not before the options: an option error ends the program at once. A start that fails waits for it
    // as `picture` goes (the last holder of an asynchronous result waits): a decoding still running at exit
    // crashes in the toolkit's clean-up.
    const std::shared_future<QImage> picture = startDecodingBackgroundPicture();
    setupDefaultFont();

    if (useLogWindow)
        logWindow->keepMessages(true);

    if (simulator::use)
        qInfo() << "Will use simulator (i.e. option 'use_simulator).";
    else
        qInfo() << "Will use real device (i.e. no option 'use_simulator'.)";

    if (simulator::use && isWindows(platformId())) {
        // The simulator is a bash script, and Windows has no bash to run it: better said than a
        // window whose every tool run fails.
        reportStartFailure(QStringLiteral("Simulator mode (-s) needs bash to run the simulator script, which "
                                          "Windows does not have. Start the program without -s."));
        return false;
    }
    if (simulator::use)
        setUpSimulator(false);

    qInfo().noquote() << "Compiled for platform (OS):" << platformName(platformId()) << "with 'DEBUG'"
                      << debugFlagText();

    // Without a working directory no tool may run: the runner would look for it elsewhere.
    if (!prepareWorkingDirectory())
        return false;
    if (!simulator::use) {
        ToolSettings settings = runner.settings();
        settings.anchored = true;
        runner.setSettings(settings);
    }
    // The version run is spent waiting for another process: meanwhile this thread reads the window's
    // settings and readies its texts, and logs nothing, so the check's lines keep their place.
    std::future<ToolCheck> pendingCheck
        = std::async(std::launch::async, [&runner] { return checkToolExecution(runner); });
    GuiSettings gui(QStringLiteral(":resources/settings_GUI.json"));
    warmUpWindowTexts(gui);
    const ToolCheck toolCheck = pendingCheck.get();
    const bool toolRuns = toolCheck.runs;

    const FW_Info& desired = desiredFwInfo();
    qInfo().noquote() << "Desired (embedded)" << desired.toString();

    appSettings.gui = std::move(gui);
    appSettings.productType = desired.product.type;
    appSettings.revisionText = desired.rev;
    appSettings.imageDamaged = !embeddedFirmwareIntact(desired);

    const WorkerFiles files { workingFilePath(firmwareBinName), embeddedFirmwareSha256(),
        workingFilePath(uploadedFwName) };
    // No tool runs while the bus shows no boot-loader; the simulated device is on no bus.
    StatusPresenter* const presenter = makeWindowWorkerAndFlow(runner, files, !simulator::use);
    mainWindow->setBackgroundPicture(picture);
    if (appSettings.imageDamaged)
        presenter->update([](StatusPresenter::Facts& f) { f.imageDamaged = true; });
    if (toolRuns) {
        QObject::connect(sm_B, &QStateMachine::started, startWorker);
        sm_B->start();
    } else {
        // Polling a tool that cannot run would only repeat its failure; the window says what is wrong.
        qWarning() << "The tool cannot run, so no device is looked for";
        presenter->update([](StatusPresenter::Facts& f) { f.toolCannotRun = true; });
    }
    mainWindow->show();
    return true;
}

StatusPresenter* makeWindowWorkerAndFlow(ToolRunner& runner, const WorkerFiles& files, bool watchBus)
{
    mainWindow = createMainWindow(
        appSettings.gui, appSettings.productType, appSettings.revisionText, nullptr, simulator::use);
    mainWindow->setWindowTitle(QStringLiteral("Lumetra Firmware Upgrade Tool"));

    sm_A = new SM_A(runner, files.firmware, files.firmwareSha256, files.upload, nullptr);
    sm_A->idleSleepMs = 500;
    sm_A->connectedSleepMs = 1000;
    sm_A->addDebugConnections();
    if (watchBus)
        sm_A->setBusWatcher(createUsbBusWatcher(sm_A));

    sm_B = new SM_B(sm_A, appSettings.productType, appSettings.revisionText);
    sm_B->addDebugConnections();
    return wireUp();
}

int shutDown(int exitCode, ToolRunner& runner)
{
    qInfo() << "app.exec() returns: " << exitCode;
    if (mainWindow)
        mainWindow->finishBackgroundPicture();
    if (sm_B)
        sm_B->stop();
    if (sm_A) {
        sm_A->requestStop();
        // A closed window waits only for a download: a run that only reads from the device (a read-back,
        // a listing) is ended and no new one starts, so that a hung one cannot keep the program alive
        // after its window. After a termination signal the running tool is waited for, and a second
        // signal ends it (abandonQueryRun).
        if (terminationSignalCount() == 0)
            runner.endReadingRuns();
    }
    qInfo() << "Waiting 2 s before deleting objects";
    QThread::sleep(2);
    delete sm_A;
    sm_A = nullptr;
    delete sm_B;
    sm_B = nullptr;
    workingDir.remove();
    return exitCode;
}
