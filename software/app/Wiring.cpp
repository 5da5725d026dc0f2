#include "Wiring.h"

#include "AppGlobals.h"
#include "flow/SM_B.h"
#include "logging/LogWindow.h"
#include "logging/LogWindowDialog.h"
#include "records/ProductTable.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"
#include "worker/SM_A.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLabel>
#include <QShortcut>

namespace {

QString connectedProductName()
{
    return productShortName(sm_B->connectedDevice().OTP.product.type);
}

void setStatusText(const QString& text)
{
    if (mainWindow && mainWindow->statusLabel())
        mainWindow->statusLabel()->setText(text);
}

QString revisionStatusText()
{
    const QString revision = sm_B->connectedDevice().FW_revision;
    if (!revision.isEmpty())
        return appSettings.gui.labelText(QStringLiteral("status_devRev")).arg(connectedProductName()).arg(revision);
    return appSettings.gui.labelText(QStringLiteral("status_devRevUnknown")).arg(connectedProductName());
}

ProgressBar* progressBar()
{
    return mainWindow ? mainWindow->progressBar() : nullptr;
}

} // namespace

void resetMessageHandler()
{
    qInstallMessageHandler(nullptr);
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
    sm_A->start(QThread::InheritPriority);
}

void showDeviceConnected()
{
    setStatusText(appSettings.gui.labelText(QStringLiteral("status_devConn")).arg(connectedProductName()));
}

void showDeviceRevision()
{
    setStatusText(revisionStatusText());
}

void showNoDevice()
{
    setStatusText(appSettings.gui.labelText(QStringLiteral("status_noDev")));
    if (auto* bar = progressBar()) {
        bar->setFormat(QStringLiteral("This text should not be visible!"));
        bar->hide();
    }
}

void showUpgrading()
{
    if (auto* bar = progressBar())
        bar->startAutoProgress(QStringLiteral("Upgrading firmware"), 100.0);
}

void showVerifying()
{
    if (auto* bar = progressBar())
        bar->startAutoProgress(QStringLiteral("Uploading & verifying"), 0.5);
}

void showFwMatches()
{
    if (auto* bar = progressBar()) {
        bar->stopAutoProgress();
        bar->setValue(bar->maximum());
        bar->setFormat(QStringLiteral("Done. Disconnect USB cable."));
    }
    showDeviceRevision();
}

void showFwDiffers()
{
    showDeviceRevision();
    if (auto* bar = progressBar()) {
        bar->stopAutoProgress();
        bar->setValue(bar->minimum());
        bar->setFormat(QStringLiteral("FW differs"));
        bar->hide();
    }
}

void toggleLogWindow()
{
    if (logWindow)
        logWindow->toggle_visibility(mainWindow.data());
}

void wireUp(QCoreApplication* application)
{
    MainWindow* window = mainWindow.data();
    QObject::connect(window, &MainWindow::finished, resetMessageHandler);
    QObject::connect(window, &MainWindow::finished, sm_B, &QStateMachine::stop);
    QObject::connect(window, &MainWindow::finished, stopWorker);
    QObject::connect(sm_B, &SM_B::sig_UpgradeImpossible, window, &MainWindow::disableDownload);
    QObject::connect(sm_B, &SM_B::sig_UpgradePossible, window, &MainWindow::enableDownload);
    QObject::connect(sm_B, &SM_B::sig_DeviceConnected, showDeviceConnected);
    QObject::connect(sm_B, &SM_B::sig_DifferingRevision, showDeviceRevision);
    QObject::connect(sm_B, &SM_B::sig_UpgradeImpossible, window, showNoDevice);
    QObject::connect(window->installButton(), &QPushButton::clicked, sm_B, &SM_B::do_download);
    QObject::connect(sm_B, &SM_B::sig_DoDownload, showUpgrading);
    QObject::connect(sm_B, &SM_B::sig_UploadingVerifying, showVerifying);
    QObject::connect(sm_B, &SM_B::sig_FwMatches, showFwMatches);
    QObject::connect(sm_B, &SM_B::sig_FwDiffers, showFwDiffers);

    const QKeySequence ctrlL(Qt::CTRL | Qt::Key_L);
    auto* mainShortcut = new QShortcut(ctrlL, window, nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(mainShortcut, &QShortcut::activated, toggleLogWindow);
    auto* logShortcut = new QShortcut(ctrlL, logWindow->dialog(), nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(logShortcut, &QShortcut::activated, toggleLogWindow);

    // Queued from the worker thread: the bar follows the tool's own figures while a transfer runs.
    if (window->progressBar())
        QObject::connect(sm_A, &SM_A::sig_progress, window->progressBar(), &ProgressBar::followToolProgress);

    // The flow has no final state, so this never acts; it ends the program if one is ever added.
    QObject::connect(sm_B, &QStateMachine::finished, application, &QCoreApplication::quit);
}
