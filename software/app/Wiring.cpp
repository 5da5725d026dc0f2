// SPDX-License-Identifier: GPL-3.0-or-later
#include "Wiring.h"

#include "AppGlobals.h"
#include "CloseGuard.h"
#include "StatusPresenter.h"
#include "UsbDriverRequest.h"
#include "flow/SM_B.h"
#include "logging/LogWindow.h"
#include "logging/LogWindowDialog.h"
#include "platform/Platform.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"
#include "worker/SM_A.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QShortcut>

#include <memory>

namespace {

using Facts = StatusPresenter::Facts;
using WorkerStatus::CheckOutcome;
using WorkerStatus::DownloadOutcome;

bool askBeforeDowngrade(const QString& onBoard, const QString& embedded)
{
    const QMessageBox::StandardButton answer = QMessageBox::question(mainWindow.data(),
        QStringLiteral("Install an older version?"),
        QStringLiteral("The connected device has firmware version %1, which is newer than version %2 that "
                       "this program installs.\n\nInstall version %2 anyway?")
            .arg(onBoard, embedded),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

// Turns a change of facts into a reaction for a signal with the same arguments.
template<typename Change>
auto factChange(StatusPresenter* presenter, Change change)
{
    return
        [presenter, change](auto... values) { presenter->update([&](Facts& f) { change(f, values...); }); };
}

void reportUsbDriverInstall(UsbDriverOutcome outcome, const QString& reason)
{
    switch (outcome) {
    case UsbDriverOutcome::Done:
    case UsbDriverOutcome::NotNeeded:
        qInfo().noquote() << "USB driver:" << reason;
        return;
    case UsbDriverOutcome::Declined:
        qInfo() << "USB driver: not installed, the elevation was declined";
        return;
    case UsbDriverOutcome::Failed:
        break;
    }
    qWarning().noquote() << "USB driver: not installed:" << reason;
    QMessageBox::warning(mainWindow.data(), QStringLiteral("USB driver not installed"),
        QStringLiteral("The USB driver was not installed: %1").arg(reason));
}

} // namespace

void resetMessageHandler()
{
    // Standard error gets the toolkit's default form again; the log window keeps every message.
    if (logWindow)
        logWindow->keepMessages(false);
    qInfo() << "Msg-handler reset";
}

void stopWorker()
{
    qInfo() << "Trying to stop sm_A";
    sm_A->requestStop();
    if (!sm_A->wait(1000))
        qWarning() << "Oops, SM_A not dead yet";
}

void startWorker()
{
    qInfo() << "Starting sm_A";
    if (sm_A->isRunning()) {
        // A worker stopped by Q may still be on its way out of its loop (a tool run outlasts the stop's
        // wait), and start() would then do nothing: polling would never resume. Start it again once it
        // has ended, unless a stop is wanted by then; a worker that goes on with its loop needs nothing.
        auto restart = std::make_shared<QMetaObject::Connection>();
        *restart = QObject::connect(sm_A, &QThread::finished, sm_A, [restart] {
            QObject::disconnect(*restart);
            if (!sm_A->stopRequested())
                sm_A->start(QThread::InheritPriority);
        });
        return;
    }
    sm_A->start(QThread::InheritPriority);
}

void resumePolling(StatusPresenter* presenter)
{
    if (!presenter->facts().pollingStopped || sm_B->isRunning())
        return;
    presenter->update([](Facts& f) {
        const bool imageDamaged = f.imageDamaged;
        f = Facts();
        f.imageDamaged = imageDamaged;
    });
    if (useLogWindow && logWindow)
        logWindow->keepMessages(true);
    qInfo() << "Resuming the device polling";
    sm_A->clearStopRequest();
    // Entering its first state shows the search; its start starts the worker again.
    sm_B->start();
}

void toggleLogWindow()
{
    if (!logWindow)
        return;
    if (mainWindow)
        logWindow->toggle_visibility(mainWindow.data(), mainWindow->uiScale(), mainWindow->installButton());
    else
        logWindow->toggle_visibility(nullptr);
}

void requestInstall(StatusPresenter* presenter)
{
    // A check that could not be done is offered again: the board is read back, not written.
    if (presenter->situation() == StatusPresenter::Situation::CheckCouldNotRun && sm_B) {
        qInfo() << "Checking the board again, without installing";
        sm_B->do_check();
        return;
    }
    // With the button forced on (key A) or the flow stopped (Q), a click starts nothing.
    if (!sm_B || !sm_B->takesDownload()) {
        qInfo() << "Install clicked where no download can start; nothing is installed";
        return;
    }
    if (presenter->situation() == StatusPresenter::Situation::NewerOnBoard) {
        const QString onBoard = sm_B->connectedDevice().FW_revision;
        const StatusPresenter::DowngradeQuestion& asked = presenter->downgradeQuestion();
        const bool confirmed = asked ? asked(onBoard, appSettings.revisionText)
                                     : askBeforeDowngrade(onBoard, appSettings.revisionText);
        if (!confirmed) {
            qInfo() << "Going back from" << onBoard << "to" << appSettings.revisionText << "declined";
            return;
        }
        qInfo() << "Going back from" << onBoard << "to" << appSettings.revisionText << "confirmed";
    }
    sm_B->do_download();
}

StatusPresenter* wireUp()
{
    MainWindow* window = mainWindow.data();
    auto* presenter = new StatusPresenter(window, sm_B); // owned by the window

    QObject::connect(window, &MainWindow::finished, resetMessageHandler);
    QObject::connect(window, &MainWindow::finished, sm_B, &QStateMachine::stop);
    QObject::connect(window, &MainWindow::finished, stopWorker);
    QObject::connect(window, &MainWindow::finished, presenter,
        [presenter] { presenter->update([](Facts& f) { f.pollingStopped = !f.toolCannotRun; }); });
    QObject::connect(
        window, &MainWindow::resumeRequested, presenter, [presenter] { resumePolling(presenter); });
    // On Windows a boot-loader that the program may not open needs the USB driver: there the button
    // installs it (elevated), and the worker's next look finds the device bound.
    auto* driverRequest = new UsbDriverRequest(presenter);
    QObject::connect(driverRequest, &UsbDriverRequest::finished, presenter, reportUsbDriverInstall);
    QObject::connect(window->installButton(), &QPushButton::clicked, presenter, [presenter, driverRequest] {
        if (isWindows(platformId()) && presenter->situation() == StatusPresenter::Situation::NotOpened) {
            if (!driverRequest->start())
                qInfo() << "USB driver: an install is already under way";
            return;
        }
        requestInstall(presenter);
    });

    // Installed before anything else looks at the window's close and key events.
    auto* guard = new CloseGuard(window, sm_B->clock());
    QObject::connect(
        guard, &CloseGuard::finishingStarted, presenter, [presenter] { presenter->setFinishing(true); });
    QObject::connect(guard, &CloseGuard::closingWithoutReturn, presenter,
        factChange(presenter, [](Facts& f) { f.closingWithoutReturn = true; }));
    // A termination signal ends the program without waiting for the board: the last word must not be
    // "installed" for a board that was never checked.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, presenter,
        [presenter] { presenter->update([](Facts& f) { f.closingWithoutReturn = true; }); });
    QObject::connect(
        guard, &CloseGuard::finishingEnded, presenter, [presenter] { presenter->setFinishing(false); });

    // The flow: its phase and what it remembers of the upgrade.
    QObject::connect(sm_B, &SM_B::sig_PhaseChanged, presenter, [presenter, guard](SM_B::Phase phase) {
        // The written board's check follows its return at once: the wait goes straight on.
        const SM_B::Upgrade& upgrade = sm_B->upgrade();
        if (phase == SM_B::Phase::Verifying && upgrade.writtenBoardBack) {
            guard->checkStarted();
        } else {
            if (upgrade.writtenBoardBack)
                guard->writtenBoardBack();
            if (phase != SM_B::Phase::Verifying)
                guard->checkEnded();
        }
        presenter->takeFlowState();
    });
    QObject::connect(sm_B, &QStateMachine::stopped, guard, &CloseGuard::flowStopped);
    // The flow's deadlines for the written board's return: the window says it is overdue, and a waiting
    // close or stop no longer waits for it.
    QObject::connect(sm_B, &SM_B::sig_RestartOverdue, presenter,
        factChange(presenter, [](Facts& f) { f.restartOverdue = true; }));
    QObject::connect(sm_B, &SM_B::sig_ReturnGivenUp, guard, &CloseGuard::returnGivenUp);

    // The worker: what the flow's states do not tell.
    QObject::connect(sm_A, &SM_A::sig_ListingStatus, presenter,
        factChange(presenter, [](Facts& f, WorkerStatus::ListingStatus status) { f.listing = status; }));
    QObject::connect(sm_A, &SM_A::sig_readingInfo, presenter, factChange(presenter, [](Facts& f) {
        f.identifying = true;
        f.unreadable = false;
        f.diskFull = false; // a new try; it says so again if the disk is still full
    }));
    QObject::connect(sm_A, &SM_A::sig_DevConn, presenter, factChange(presenter, [](Facts& f) {
        f.identifying = false;
        f.check.reset();
    }));
    QObject::connect(
        sm_A, &SM_A::sig_DiskFull, presenter, factChange(presenter, [](Facts& f) { f.diskFull = true; }));
    QObject::connect(
        sm_A, &SM_A::sig_DeviceError, presenter, factChange(presenter, [](Facts& f, const QString&) {
            f.identifying = false;
            f.unreadable = true;
        }));
    QObject::connect(
        sm_A, &SM_A::sig_NoDevConn, presenter, factChange(presenter, [](Facts& f) { f.unreadable = false; }));
    QObject::connect(sm_A, &SM_A::sig_FwDownloading, presenter, [presenter, guard] {
        guard->downloadStarted();
        presenter->update([](Facts& f) {
            f.downloadRunning = true;
            f.restartOverdue = false;
            f.diskFull = false;
            f.check.reset();
        });
    });
    QObject::connect(
        sm_A, &SM_A::sig_FwDownloadResult, presenter, [presenter, guard](DownloadOutcome outcome) {
            guard->downloadEnded(
                outcome == DownloadOutcome::Succeeded || outcome == DownloadOutcome::ToolFailed);
            presenter->update([outcome](Facts& f) {
                f.downloadRunning = false;
                f.imageDamaged = f.imageDamaged || outcome == DownloadOutcome::ImageDamaged;
            });
        });
    QObject::connect(sm_A, &SM_A::sig_CheckResult, presenter, [presenter](CheckOutcome outcome) {
        presenter->update([outcome](Facts& f) {
            f.check = outcome;
            f.imageDamaged = f.imageDamaged || outcome == CheckOutcome::ImageDamaged;
        });
    });
    // Queued from the worker thread: the bar follows the tool's own figures while a transfer runs.
    QObject::connect(sm_A, &SM_A::sig_progress, window->progressBar(), &ProgressBar::followToolProgress);

    const QKeySequence ctrlL(Qt::CTRL | Qt::Key_L);
    auto* mainShortcut = new QShortcut(ctrlL, window, nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(mainShortcut, &QShortcut::activated, toggleLogWindow);
    auto* logShortcut = new QShortcut(ctrlL, logWindow->dialog(), nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(logShortcut, &QShortcut::activated, toggleLogWindow);

    presenter->takeFlowState();
    return presenter;
}
