// SPDX-License-Identifier: GPL-3.0-or-later
// The program as it runs, with the steps of one campaign scenario played in it (see StepPlayer): the
// user's clicks and keys, signals, and what happens to the boards, the bus and the working folder.
// LUMETRA_CAMPAIGN_STEPS names the file with the steps; the emulator's state and the temporary folder
// come from the environment as for the program itself. The pauses and time-outs are shortened so that a
// scenario takes seconds.
#include "StepPlayer.h"
#include "app/AppGlobals.h"
#include "app/Program.h"
#include "app/StatusPresenter.h"
#include "app/Wiring.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "platform/SignalQuit.h"
#include "ui/MainWindow.h"
#include "worker/SM_A.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>

namespace {

// Shortened in step with each other: the campaign's bound for an ending scales with them.
constexpr int toolTimeoutMs = 5000;
constexpr int returnGiveUpMs = 5000;
// Long, so that a transfer the program waits for beyond its time-out shows as a hang.
constexpr int transferGraceMs = 120000;

} // namespace

int main(int argc, char* argv[])
{
    // As main() begins.
    resetInheritedSignalState();
    catchTerminationSignals();
    QApplication app(argc, argv);
    QFile stepsFile(QString::fromLocal8Bit(qgetenv("LUMETRA_CAMPAIGN_STEPS")));
    if (!stepsFile.open(QIODevice::ReadOnly)) {
        qWarning() << "Campaign: no steps to play:" << stepsFile.fileName();
        return 2;
    }
    bool confirmDowngrade = false;
    const QList<campaign::Step> steps
        = campaign::parseSteps(QString::fromUtf8(stepsFile.readAll()), &confirmDowngrade);
    const QString emulatorDirectory = QString::fromLocal8Bit(qgetenv("LUMETRA_EMU_STATE"));
    const QString tempFolder = QDir::tempPath();

    return runProgram(app, [&](ToolRunner& runner) {
        sm_A->idleSleepMs = 100;
        sm_A->connectedSleepMs = 200;
        ToolSettings settings = runner.settings();
        settings.timeoutMs = toolTimeoutMs;
        settings.transferGraceMs = transferGraceMs;
        runner.setSettings(settings);
        sm_B->setReturnGiveUpMs(returnGiveUpMs);
        auto* presenter = mainWindow->findChild<StatusPresenter*>();
        if (!presenter) {
            qWarning() << "Campaign: the window has no presenter";
            return;
        }
        presenter->setDowngradeQuestion([confirmDowngrade](const QString& onBoard, const QString& embedded) {
            qInfo().noquote() << "Campaign: downgrade from" << onBoard << "to" << embedded
                              << (confirmDowngrade ? "confirmed" : "declined") << "at"
                              << QDateTime::currentMSecsSinceEpoch();
            return confirmDowngrade;
        });
        auto* player = new StepPlayer(steps, emulatorDirectory, tempFolder, mainWindow, presenter);
        player->start();
    });
}
