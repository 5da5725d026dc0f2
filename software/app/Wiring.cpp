// SPDX-License-Identifier: GPL-3.0-or-later
#include "Wiring.h"

#include "AppGlobals.h"
#include "CloseGuard.h"
#include "Platform.h"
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

#include <memory>

namespace {

// The bar's texts; the status texts of the ordinary road come from the settings file.
const QString hiddenBarText = QStringLiteral("This text should not be visible!");
const QString upgradingBarText = QStringLiteral("Upgrading firmware");
const QString verifyingBarText = QStringLiteral("Uploading & verifying");
const QString doneBarText = QStringLiteral("Done. Disconnect USB cable.");
const QString differsBarText = QStringLiteral("FW differs – click to retry");
const QString restartingBarText = QStringLiteral("Device restarting…");
const QString restartOverdueBarText = QStringLiteral("Waiting for the device…");
const QString installErrorBarText = QStringLiteral("Installation error");
const QString installFailedBarText = QStringLiteral("Install failed – click to retry");
// The status line while a close, Q or Escape waits for a running upgrade (see CloseGuard).
const QString finishingNotice
    = QStringLiteral("<b>The upgrade is being finished.</b> Please wait, and do not disconnect the device.");

// How long the bar runs while the device restarts after a download; it is usually back within a
// few seconds, and after this time the window says what to do if it stays away.
constexpr double restartSeconds = 15.0;

// Status texts for what the settings file has no entry for, in its style: black, 9 point, at most
// two lines. %1 and %2 are filled in together, so a value cannot bring in a marker of its own.
QString statusText(const QString& html)
{
    return QStringLiteral("<span style=\"color:#000000; font-size:9pt\">\r\n") + html
        + QStringLiteral("</span>");
}

QString desiredName()
{
    return productShortName(appSettings.productType);
}

QString verificationFailedText()
{
    return statusText(QStringLiteral("<b>The check failed:</b> the firmware read back from the %1 differs "
                                     "from version %2.<br>Click the bar to install it again; if this happens "
                                     "again, try another USB cable or port.")
                          .arg(desiredName(), appSettings.revisionText.toHtmlEscaped()));
}

QString installErrorText()
{
    return statusText(QStringLiteral("<b>The installation reported an error.</b> Waiting for the %1 to be "
                                     "found again;<br>if it is not, start it in boot-loader mode again "
                                     "(steps 1 to 3).")
                          .arg(desiredName()));
}

QString installFailedText(const QString& revision)
{
    const QString reported = revision.isEmpty()
        ? QStringLiteral("an unknown firmware version")
        : QStringLiteral("firmware version %1").arg(revision.toHtmlEscaped());
    return statusText(QStringLiteral("<b>Installing version %1 failed:</b> the %2 reports %3.<br>Click the "
                                     "bar to try again; if it fails again, try another USB cable or port.")
                          .arg(appSettings.revisionText.toHtmlEscaped(), desiredName(), reported));
}

QString restartingText()
{
    return statusText(QStringLiteral("Firmware installed. The %1 is restarting; leave the cable connected."
                                     "<br>The new firmware is checked as soon as the %1 is back.")
                          .arg(desiredName()));
}

QString restartOverdueText()
{
    return statusText(QStringLiteral("<b>The %1 has not come back after the installation.</b><br>Start it "
                                     "in boot-loader mode again (steps 1 to 3), so that its firmware can "
                                     "be checked.")
                          .arg(desiredName()));
}

QString notOpenedText()
{
    // Windows gives no program access to the boot-loader until a WinUSB driver is bound to it once.
    if (isWindows(platformId())) {
        return statusText(
            QStringLiteral("<b>A device in boot-loader mode was found, but this program may not "
                           "open it.</b><br>Bind the WinUSB driver to it once (USB ID 0483:df11, "
                           "for example with Zadig), then re-plug the device."));
    }
    return statusText(QStringLiteral("<b>A device in boot-loader mode was found, but this program may not "
                                     "open it.</b><br>Install the lumetra-upgrade package (its udev rule "
                                     "gives access), then re-plug the device."));
}

QString severalText()
{
    return statusText(QStringLiteral("<b>More than one device in boot-loader mode is connected.</b><br>"
                                     "Unplug all but the one to be upgraded."));
}

QString pollingStoppedText()
{
    return statusText(QStringLiteral("<b>The program no longer looks for the device</b> (Q or Escape was "
                                     "pressed).<br>Press R to look again, or close the window to quit."));
}

QString toolCannotRunText()
{
    return statusText(
        QStringLiteral("<b>The upgrade tool cannot run on this computer</b>, so no device can be "
                       "found.<br>The log (Ctrl+L) says why."));
}

QString blankOtpText()
{
    return statusText(QStringLiteral("<b>This device has no product identification</b> (its OTP memory is "
                                     "blank), so nothing is installed on it.<br>It needs the factory "
                                     "set-up: contact Lumetra service."));
}

QString otherProductText(quint8 type)
{
    const QString name = productShortName(type);
    const QString device = name.isEmpty()
        ? QStringLiteral("a device of an unknown product (type %1)").arg(type)
        : QStringLiteral("an ") + name.toHtmlEscaped();
    return statusText(QStringLiteral("<b>This is %1, not an %2:</b> this tool installs firmware on the %3 "
                                     "only.<br>Unplug it; to upgrade an %2, connect it in boot-loader mode "
                                     "(steps 1 to 3).")
                          .arg(device, desiredName(), productLongName(appSettings.productType)));
}

// What the window keeps between the flow's signals: what the flow's states do not tell. A child of
// the main window, made by wireUp.
class WindowMemory : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    enum class Download {
        None,
        Restarting, // installed; the device is away until it is found again
        RestartOverdue, // ... and has stayed away longer than expected
        ErrorAway, // the tool reported an error; the device is not found (yet)
        Failed, // the tool reported an error and the device is back: the failure is shown with it
    };
    Download download = Download::None;
    int listing = NoBootloader;
    bool pollingStopped = false;
    bool toolCannotRun = false; // nothing is polled, and the window keeps saying why
};

WindowMemory* memory()
{
    return mainWindow ? mainWindow->findChild<WindowMemory*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QString connectedProductName()
{
    return productShortName(sm_B->connectedDevice().OTP.product.type);
}

CloseGuard* closeGuard()
{
    return mainWindow ? mainWindow->findChild<CloseGuard*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void setStatusText(const QString& text)
{
    if (!mainWindow || !mainWindow->statusLabel())
        return;
    // While an upgrade is finished before the window closes, the flow's texts wait behind that notice.
    if (CloseGuard* guard = closeGuard(); guard && guard->finishing()) {
        guard->holdStatusText(text);
        return;
    }
    mainWindow->statusLabel()->setText(text);
}

QString revisionStatusText()
{
    const QString revision = sm_B->connectedDevice().FW_revision;
    if (!revision.isEmpty())
        return appSettings.gui.labelText(QStringLiteral("status_devRev"))
            .arg(connectedProductName())
            .arg(revision);
    return appSettings.gui.labelText(QStringLiteral("status_devRevUnknown")).arg(connectedProductName());
}

ProgressBar* progressBar()
{
    return mainWindow ? mainWindow->progressBar() : nullptr;
}

// A bar that tells what went wrong lies over the enabled button and says "click": the click goes
// through to the button. A bar that shows progress takes the clicks itself.
void letClicksThrough(ProgressBar* bar, bool through)
{
    bar->setAttribute(Qt::WA_TransparentForMouseEvents, through);
}

void hideBar()
{
    if (auto* bar = progressBar()) {
        bar->setFormat(hiddenBarText);
        bar->hide();
        letClicksThrough(bar, false);
    }
}

// A bar standing still with `text`, full or empty.
void showStillBar(const QString& text, bool full, bool clickThrough)
{
    if (auto* bar = progressBar()) {
        bar->stopAutoProgress();
        bar->setValue(full ? bar->maximum() : bar->minimum());
        bar->setFormat(text);
        letClicksThrough(bar, clickThrough);
        bar->show();
    }
}

// Status and bar while no device is judged: the listing's problem, what follows a download, or the
// cable hint.
void showWithoutDevice()
{
    const WindowMemory* const known = memory();
    if (known && known->pollingStopped)
        return;
    using Download = WindowMemory::Download;
    const Download download = known ? known->download : Download::None;
    const int listing = known ? known->listing : NoBootloader;

    if (listing == BootloaderNotOpened) {
        setStatusText(notOpenedText());
        hideBar();
    } else if (listing == SeveralBootloaders) {
        setStatusText(severalText());
        hideBar();
    } else if (download == Download::Restarting) {
        setStatusText(restartingText());
        auto* bar = progressBar();
        if (bar && !(bar->isVisible() && bar->format() == restartingBarText)) {
            letClicksThrough(bar, false);
            bar->startAutoProgress(restartingBarText, restartSeconds);
        }
    } else if (download == Download::RestartOverdue) {
        setStatusText(restartOverdueText());
        showStillBar(restartOverdueBarText, true, false);
    } else if (download == Download::ErrorAway) {
        setStatusText(installErrorText());
        showStillBar(installErrorBarText, false, false);
    } else {
        setStatusText(appSettings.gui.labelText(QStringLiteral("status_noDev")));
        hideBar();
    }
}

// The bar's time is up while the device is still away after a download.
void showRestartOverdue()
{
    WindowMemory* const known = memory();
    const ProgressBar* const bar = progressBar();
    if (!known || !bar || known->download != WindowMemory::Download::Restarting
        || bar->format() != restartingBarText)
        return;
    known->download = WindowMemory::Download::RestartOverdue;
    showWithoutDevice();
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

void showDeviceConnected()
{
    // The device is back: what followed its download is over, except a failure, which is shown
    // with it.
    if (WindowMemory* const known = memory()) {
        using Download = WindowMemory::Download;
        if (known->download == Download::ErrorAway)
            known->download = Download::Failed;
        else if (known->download != Download::Failed)
            known->download = Download::None;
    }
    hideBar();
    if (sm_B->connectedDevice().OTP.blank) {
        setStatusText(blankOtpText());
        return;
    }
    setStatusText(appSettings.gui.labelText(QStringLiteral("status_devConn")).arg(connectedProductName()));
}

void showDeviceRevision()
{
    const DeviceInfo device = sm_B->connectedDevice();
    if (device.OTP.blank) {
        setStatusText(blankOtpText());
        return;
    }
    const WindowMemory* const known = memory();
    if (known && known->download == WindowMemory::Download::Failed) {
        setStatusText(installFailedText(device.FW_revision));
        showStillBar(installFailedBarText, false, true);
        return;
    }
    setStatusText(revisionStatusText());
}

void showNoDevice()
{
    // The device that carried a failure has gone (or the flow found it unusable).
    WindowMemory* const known = memory();
    if (known && known->download == WindowMemory::Download::Failed)
        known->download = WindowMemory::Download::None;
    showWithoutDevice();
}

void showInvalidProduct()
{
    setStatusText(otherProductText(sm_B->connectedDevice().OTP.product.type));
}

void showListingStatus(int status)
{
    WindowMemory* const known = memory();
    if (!known || known->pollingStopped)
        return;
    const int previous = known->listing;
    known->listing = status;
    // A problem shows at once, and its words go when it has gone; the flow tells the rest.
    const auto isProblem
        = [](int listing) { return listing == SeveralBootloaders || listing == BootloaderNotOpened; };
    if (isProblem(status) || isProblem(previous))
        showWithoutDevice();
}

void showDownloadResult(int exitCode)
{
    WindowMemory* const known = memory();
    if (!known)
        return;
    // The flow still sees the device until the worker's next "no device"; the window already says
    // what comes next.
    known->download = exitCode == 0 ? WindowMemory::Download::Restarting : WindowMemory::Download::ErrorAway;
    showWithoutDevice();
}

void showUpgrading()
{
    // With the button forced on (key A) or the flow stopped (Q), a click starts nothing, and a bar that
    // runs "Upgrading firmware" would say otherwise.
    if (!sm_B || !sm_B->takesDownload()) {
        qInfo() << "Install clicked where no download can start; nothing is installed";
        return;
    }
    if (WindowMemory* const known = memory())
        known->download = WindowMemory::Download::None;
    if (auto* bar = progressBar()) {
        letClicksThrough(bar, false);
        bar->startAutoProgress(upgradingBarText, 100.0);
    }
}

void showVerifying()
{
    if (WindowMemory* const known = memory())
        known->download = WindowMemory::Download::None;
    if (auto* bar = progressBar()) {
        letClicksThrough(bar, false);
        bar->startAutoProgress(verifyingBarText, 0.5);
    }
}

void showFinishingUpgrade()
{
    CloseGuard* guard = closeGuard();
    if (!guard || !mainWindow->statusLabel())
        return;
    guard->holdStatusText(mainWindow->statusLabel()->text());
    mainWindow->statusLabel()->setText(statusText(finishingNotice));
}

void showUpgradeFinished()
{
    if (CloseGuard* guard = closeGuard(); guard && mainWindow->statusLabel())
        mainWindow->statusLabel()->setText(guard->heldStatusText());
}

void showFwMatches()
{
    showStillBar(doneBarText, true, false);
    showDeviceRevision();
}

void showFwDiffers()
{
    // "FW differs" stays on the bar; the button beneath is enabled again and takes the bar's clicks.
    setStatusText(verificationFailedText());
    showStillBar(differsBarText, false, true);
}

void showPollingStopped()
{
    WindowMemory* const known = memory();
    if (!known || known->toolCannotRun)
        return;
    known->pollingStopped = true;
    setStatusText(pollingStoppedText());
    if (mainWindow)
        mainWindow->disableDownload();
    // A bar that invites a click would lead nowhere now.
    ProgressBar* const bar = progressBar();
    if (bar && bar->testAttribute(Qt::WA_TransparentForMouseEvents))
        hideBar();
}

void resumePolling()
{
    WindowMemory* const known = memory();
    if (!known || !known->pollingStopped || sm_B->isRunning())
        return;
    known->pollingStopped = false;
    known->listing = NoBootloader;
    known->download = WindowMemory::Download::None;
    if (useLogWindow)
        qInstallMessageHandler(messageHandler);
    qInfo() << "Resuming the device polling";
    sm_A->clearStopRequest();
    // Entering its first state shows the cable hint; its start starts the worker again.
    sm_B->start();
}

void showToolCannotRun()
{
    if (WindowMemory* const known = memory())
        known->toolCannotRun = true;
    setStatusText(toolCannotRunText());
    if (mainWindow)
        mainWindow->disableDownload();
    hideBar();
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

    // Installed before anything else looks at the window's close and key events.
    auto* guard = new CloseGuard(window, sm_B);
    QObject::connect(guard, &CloseGuard::finishingStarted, showFinishingUpgrade);
    QObject::connect(guard, &CloseGuard::finishingEnded, showUpgradeFinished);

    // What the flow's states do not tell: the listing's problems, the download's outcome, the stop.
    new WindowMemory(window); // owned by the window, found by the reactions
    QObject::connect(sm_B, &SM_B::sig_InvalidProduct, showInvalidProduct);
    QObject::connect(sm_A, &SM_A::sig_ListingStatus, window, showListingStatus);
    QObject::connect(sm_A, &SM_A::sig_FwDownloadResult, window, showDownloadResult);
    QObject::connect(window->progressBar(), &ProgressBar::finished, window, showRestartOverdue);
    QObject::connect(window, &MainWindow::finished, window, showPollingStopped);
    QObject::connect(window, &MainWindow::resumeRequested, window, resumePolling);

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

#include "Wiring.moc"
