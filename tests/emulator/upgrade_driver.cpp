// SPDX-License-Identifier: GPL-3.0-or-later
// The program as it runs (one copy at a time, start-up, event loop, shutdown), with a user who clicks
// the install button once an upgradable device is shown, for tests that must interrupt a download
// from outside: a separate process can be signalled and killed. LUMETRA_DRIVER_ACTION says what the
// user does once the download runs: "close" the window, press "escape", or nothing; "close-at-check"
// closes the window once a read-back reports progress. LUMETRA_DRIVER_TOOL_TIMEOUT_MS and
// LUMETRA_DRIVER_RETURN_TIMEOUT_MS shorten the tool's time-out and the close's wait for the written board.
#include "app/AppGlobals.h"
#include "app/Program.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "platform/SignalQuit.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "worker/SM_A.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QState>

#include <memory>

int main(int argc, char* argv[])
{
    // As main() begins.
    resetInheritedSignalState();
    catchTerminationSignals();
    QApplication app(argc, argv);
    const QByteArray action = qgetenv("LUMETRA_DRIVER_ACTION");
    return runProgram(app, [&action](ToolRunner& runner) {
        sm_A->idleSleepMs = 100;
        sm_A->connectedSleepMs = 200;
        bool given = false;
        const int toolTimeoutMs = qEnvironmentVariableIntValue("LUMETRA_DRIVER_TOOL_TIMEOUT_MS", &given);
        if (given) {
            ToolSettings settings = runner.settings();
            settings.timeoutMs = toolTimeoutMs;
            runner.setSettings(settings);
        }
        const int returnTimeoutMs = qEnvironmentVariableIntValue("LUMETRA_DRIVER_RETURN_TIMEOUT_MS", &given);
        if (given)
            sm_B->setReturnGiveUpMs(returnTimeoutMs);
        QState* const upgradable
            = sm_B->findChild<QState*>(QStringLiteral("B2: Conn. to (DFU-SE) dev. with diff. FW rev."));
        const auto clicked = std::make_shared<bool>(false);
        QObject::connect(
            upgradable, &QState::entered, mainWindow,
            [clicked] {
                if (*clicked)
                    return;
                *clicked = true;
                qInfo() << "Driver: clicking the install button";
                mainWindow->installButton()->click();
            },
            Qt::QueuedConnection);
        QObject::connect(
            sm_A, &SM_A::sig_FwDownloading, mainWindow,
            [action] {
                if (action == "close") {
                    qInfo() << "Driver: closing the window";
                    mainWindow->close();
                } else if (action == "escape") {
                    qInfo() << "Driver: pressing Escape";
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(mainWindow, &press);
                }
            },
            Qt::QueuedConnection);
        // Once the read-back has reported progress, so that it runs when the window closes.
        const auto checking = std::make_shared<bool>(false);
        QObject::connect(
            sm_A, &SM_A::sig_FwUploading, mainWindow, [checking] { *checking = true; }, Qt::QueuedConnection);
        QObject::connect(
            sm_A, &SM_A::sig_progress, mainWindow,
            [action, checking] {
                if (action != "close-at-check" || !*checking)
                    return;
                *checking = false;
                qInfo() << "Driver: closing the window";
                mainWindow->close();
            },
            Qt::QueuedConnection);
    });
}
