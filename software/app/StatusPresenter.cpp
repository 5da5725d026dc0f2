// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusPresenter.h"

#include "AppGlobals.h"
#include "platform/Platform.h"
#include "records/ProductTable.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"

#include <QDebug>
#include <QLabel>
#include <QTextDocumentFragment>

namespace {

using Situation = StatusPresenter::Situation;
using Look = ProgressBar::Look;
using Fill = StatusPresenter::BarFill;
using Button = StatusPresenter::Button;
using WorkerStatus::CheckOutcome;
using WorkerStatus::DownloadOutcome;
using Phase = SM_B::Phase;

// Set as the bar's format whenever the bar is hidden; seeing it in the window means that a
// situation shows its bar without giving it words.
const QString hiddenBarText = QStringLiteral("This text should not be visible!");
const QString upgradingBarText = QStringLiteral("Upgrading firmware");
const QString checkingBarText = QStringLiteral("Checking firmware…");
const QString restartingBarText = QStringLiteral("Device restarting…");
const QString restartOverdueBarText = QStringLiteral("Waiting for the device…");
const QString installErrorBarText = QStringLiteral("Installation error");
// What went wrong, and what the control beneath does, in words that serve a click, a key and a screen
// reader alike.
const QString installFailedBarText = QStringLiteral("Install failed – Install again");
const QString checkFailedBarText = QStringLiteral("Check failed – Install again");
// The read-back did not take place, so this gives no verdict on the firmware, unlike the text for
// a check that found a difference.
const QString checkNotDoneBarText = QStringLiteral("Check not done – Check again");
const QString notCheckedBarText = QStringLiteral("Not checked");

// The time-based fill of a check serves only a tool that prints no progress; a read-back of this
// image takes seconds, so the bar does not run ahead of the tool's own figures.
constexpr double checkSeconds = 30.0;

// Status texts in the style of the settings file's: black, 9 point, at most two lines.
QString styled(const QString& html)
{
    return QStringLiteral("<span style=\"color:#000000; font-size:9pt\">\r\n") + html
        + QStringLiteral("</span>");
}

// A settings text used as a status goes through fill() like the built-in ones, so the markers %1
// to %6 are replaced in it too.
QString setting(const char* id)
{
    return appSettings.gui.labelText(QString::fromLatin1(id));
}

// The cable hint of the settings file, as plain words to go beside another line.
QString cableHint()
{
    // Escaped again after the conversion to plain text, because the result is put inside HTML: a
    // bare "<" or "&" in the hint would otherwise be read as markup.
    return QTextDocumentFragment::fromHtml(setting("status_noDev")).toPlainText().trimmed().toHtmlEscaped();
}

// The base of every presentation. The button is disabled unless the caller asks otherwise, so a
// new situation cannot offer an installation by oversight.
StatusPresenter::Presentation status(const QString& text, Button button = Button::Disabled)
{
    StatusPresenter::Presentation p;
    p.status = text;
    p.button = button;
    p.barText = hiddenBarText;
    return p;
}

// Adds a bar to a finished status and leaves its text and button as they are. `seconds` counts
// only with Fill::Running, the one fill for which showBar() reads it; `clickThrough` belongs with
// an enabled button, which the bar covers.
StatusPresenter::Presentation withBar(StatusPresenter::Presentation p, const QString& text, Look look,
    Fill fill, double seconds = 0, bool clickThrough = false)
{
    p.barText = text;
    p.look = look;
    p.fill = fill;
    p.seconds = seconds;
    p.clickThrough = clickThrough;
    return p;
}

} // namespace

const QString StatusPresenter::doneBarText = QStringLiteral("Done. Disconnect USB cable.");
const QString StatusPresenter::usbDriverBarText = QStringLiteral("Install the USB driver");
// Holds no markers, so apply() can show it without passing it through fill().
const QString StatusPresenter::finishingNotice
    = QStringLiteral("<b>The upgrade is being finished.</b> Please wait, and do not disconnect the device.");

// Picks the one situation to show from the facts alone; it changes nothing. The first match wins,
// so the order of the tests is the order of importance: troubles of the program itself, then a
// closing window, then a missing board, then a connected one. With both imageDamaged and diskFull
// set, for instance, the damaged image is shown. Moving a test changes what hides what.
StatusPresenter::Situation StatusPresenter::derive(const Facts& f)
{
    // The program itself cannot work: nothing about a device matters.
    if (f.toolCannotRun || f.listing == WorkerStatus::ToolUnavailable)
        return Situation::ToolCannotRun;
    // Stands before the damaged image and the full disk: while nothing is looked for, the user
    // first has to know how to start the search again.
    if (f.pollingStopped)
        return Situation::PollingStopped;
    if (f.imageDamaged)
        return Situation::ImageDamaged;
    // What is read from a board cannot be stored: no board, cable or new installation can help.
    if (f.diskFull)
        return Situation::DiskFull;

    const SM_B::Upgrade& up = f.upgrade;
    const bool failedInstall = up.download == DownloadOutcome::ToolFailed;
    // Two ways in which a check ends without a result. A lack of disk space is left out because it
    // has its own situation, with advice about the computer and not about the board.
    const bool checkMissed = f.check == CheckOutcome::CouldNotRun || f.check == CheckOutcome::Dropped;
    // The window closes without the written board: its last word says how to check the board later.
    if (f.closingWithoutReturn && !up.awaitedSerial.isEmpty() && !f.downloadRunning
        && (f.phase == Phase::Installing || f.phase == Phase::NoDevice))
        return failedInstall ? Situation::ClosingAfterInstallError : Situation::ClosingUnchecked;
    // This first switch takes the phases without a judged board, and each of its named cases
    // returns on every path. The remaining phases leave through the default and are sorted by the
    // second switch below.
    switch (f.phase) {
    case Phase::Installing:
        // The flow hears that the board has gone only after the download's outcome.
        if (f.downloadRunning || up.awaitedSerial.isEmpty())
            return Situation::Installing;
        // Reached when the download is over and a serial is awaited: a tool failure gives
        // InstallErrorAway, any other outcome gives Restarting.
        if (failedInstall)
            return Situation::InstallErrorAway;
        return Situation::Restarting;
    // A stopped flow is shown like one without a device. The closing texts above do not apply to
    // it, as they ask for Installing or NoDevice.
    case Phase::Stopped:
    case Phase::NoDevice:
        // A problem of the listing hides everything else: no board can be worked with.
        if (f.listing == WorkerStatus::SeveralBootloaders)
            return Situation::Several;
        if (f.listing == WorkerStatus::BootloaderNotOpened)
            return Situation::NotOpened;
        if (f.listing == WorkerStatus::UnusableSerial)
            return Situation::UnusableSerial;
        if (f.listing == WorkerStatus::UnexpectedBootloader)
            return Situation::UnexpectedBootloader;
        // The phase can still be NoDevice while a download runs. Tested before the awaited serial,
        // so that the text about not disconnecting stays up until the download has ended.
        if (f.downloadRunning)
            return Situation::Installing;
        // The written board is awaited back: what follows its download stays in view.
        if (!up.awaitedSerial.isEmpty()) {
            // A failed installation stays in view until its board is back, whatever became of a check.
            if (failedInstall)
                return Situation::InstallErrorAway;
            // Reconnected after the disk was full: it is being read again, not lost.
            if (f.check == CheckOutcome::NoRoom)
                return f.identifying ? Situation::Identifying : Situation::DiskFull;
            // A check that could not run is shown as dropped here as well: CheckCouldNotRun would
            // enable “Check again”, and there is no board connected to read.
            if (checkMissed)
                return Situation::CheckDropped;
            // Comes last among the awaited-board tests, so a late return never covers up a failed
            // installation, a full disk or a missed check.
            return f.restartOverdue ? Situation::RestartOverdue : Situation::Restarting;
        }
        // A reading under way goes before an earlier failure: with both facts set, the user is
        // told to leave the cable connected, not to unplug it.
        if (f.identifying)
            return Situation::Identifying;
        if (f.unreadable)
            return Situation::Unreadable;
        return Situation::Searching;
    default:
        break;
    }

    // A board is connected and judged.
    if (up.otherBoardInstead)
        return failedInstall ? Situation::OtherBoardAfterFailedInstall : Situation::OtherBoardAfterInstall;
    // From here on the connected board is not a substitute for the written one. writtenBoardBack
    // tells whether it is the board this run has written or one that was merely plugged in, and
    // that decides between words about a result and words about an offer.
    switch (f.phase) {
    case Phase::UpgradePossible:
        if (up.writtenBoardBack && up.download == DownloadOutcome::ToolFailed)
            return Situation::InstallFailed;
        // The tool reported success, yet the flow still finds an upgrade possible on the same
        // board, so the new firmware is not what the board reports. An outcome that is neither
        // failure nor success goes on to the ordinary offers below.
        if (up.writtenBoardBack && up.download == DownloadOutcome::Succeeded)
            return Situation::InstallDidNotTake;
        if (f.order == RevisionOrder::Newer)
            return Situation::NewerOnBoard;
        // An empty revision means that the board gave none, so the ordinary offer, which belongs
        // to a known version, is replaced by one for an unknown version.
        return f.revision.isEmpty() ? Situation::UnknownRevision : Situation::UpgradePossible;
    case Phase::Verifying:
        // Nothing was written to this board in this run: it arrived with the wanted version, and
        // the check only confirms that.
        if (!up.writtenBoardBack)
            return Situation::CheckingUpToDate;
        // After a failed download the board's own report proves nothing until it is read back.
        if (failedInstall)
            return Situation::CheckingAfterFailedInstall;
        // A blank board in this phase has been written without product identification, so it gets
        // the service wording. One on which nothing is installed is shown through the BlankOtp
        // phase instead.
        return f.blank ? Situation::ServiceChecking : Situation::Checking;
    case Phase::Matches:
        if (!up.writtenBoardBack)
            return Situation::AlreadyUpToDate;
        return f.blank ? Situation::ServiceDone : Situation::Done;
    // This phase alone does not prove that the contents differ. The outcomes of a check that gave
    // no result are sorted out first, and only what remains is reported as a difference.
    case Phase::Differs:
        if (f.check == CheckOutcome::NoRoom)
            return Situation::DiskFull;
        // The failed installation outweighs the dropped check: with ToolFailed and the written
        // board back, the text keeps naming the installation error.
        if (f.check == CheckOutcome::Dropped)
            return up.writtenBoardBack && failedInstall ? Situation::InstallErrorAway
                                                        : Situation::CheckDropped;
        if (f.check == CheckOutcome::CouldNotRun)
            return Situation::CheckCouldNotRun;
        return Situation::CheckDiffers;
    case Phase::OtherProduct:
        return Situation::OtherProduct;
    case Phase::BlankOtp:
        return Situation::BlankOtp;
    default:
        return Situation::Searching;
    }
}

// Gives each situation its text, button and bar. The texts keep their markers, which fill()
// replaces later: %1 is the product's short name, %2 the board's revision, %3 the revision this
// program installs, %4 the board's revision in words, %5 the product found and %6 the product's
// long name. The platform matters for NotOpened only.
StatusPresenter::Presentation StatusPresenter::present(Situation situation, Platform platform)
{
    switch (situation) {
    case Situation::Searching:
        return status(
            styled(QStringLiteral("<b>Looking for an %1 in boot-loader mode…</b> (steps 1 to 3)<br>")
                + cableHint()));
    case Situation::Identifying:
        return status(styled(QStringLiteral("<b>A device in boot-loader mode was found;</b> reading which "
                                            "product and firmware it has…<br>Leave the cable connected.")));
    case Situation::Unreadable:
        return status(
            styled(QStringLiteral("<b>A device in boot-loader mode was found, but it could not be "
                                  "read.</b><br>Unplug it and start it in boot-loader mode again "
                                  "(steps 1 to 3); if that fails, try another USB cable or port.")));
    case Situation::NotOpened:
        // Windows gives no program access to the boot-loader until a WinUSB driver is bound to it once;
        // the button (under its bar) installs it.
        if (isWindows(platform)) {
            // The enabled button lies beneath the bar, so the bar has to let clicks through;
            // without the last argument it would take them itself and the driver could not be
            // started with the mouse. The zero is a filler, as an empty bar uses no seconds.
            return withBar(
                status(styled(QStringLiteral("<b>A device in boot-loader mode was found, but this "
                                             "program may not open it.</b><br>Choose “Install the USB "
                                             "driver”: Windows asks for an administrator's consent, "
                                             "then the device is looked for again.")),
                    Button::Enabled),
                usbDriverBarText, Look::Waiting, Fill::Empty, 0, true);
        }
        // Other platforms get no button: access comes from a package installed outside this
        // program, so there is nothing here for a click to do.
        return status(styled(QStringLiteral("<b>A device in boot-loader mode was found, but this program may "
                                            "not open it.</b><br>Install the lumetra-upgrade package (its "
                                            "udev rule gives access), then re-plug the device.")));
    case Situation::Several:
        return status(
            styled(QStringLiteral("<b>More than one device in boot-loader mode is connected.</b><br>"
                                  "Unplug all but the one to be upgraded.")));
    case Situation::UnusableSerial:
        return status(styled(QStringLiteral("<b>A device in boot-loader mode was found, but it reports no "
                                            "usable serial number,</b><br>so it cannot be told apart safely "
                                            "and nothing is installed on it. Unplug it.")));
    case Situation::UnexpectedBootloader:
        return status(
            styled(QStringLiteral("<b>A device in boot-loader mode was found, but not of the kind "
                                  "an %1 has,</b><br>so nothing is installed on it. Unplug it; to "
                                  "upgrade an %1, start the %1 in boot-loader mode (steps 1 to 3).")));
    case Situation::ToolCannotRun:
        return status(styled(QStringLiteral("<b>The upgrade tool cannot run on this computer</b>, so no "
                                            "device can be found.<br>Save the log (Ctrl+L, then \"save "
                                            "output\") and send the file to Lumetra service.")));
    case Situation::PollingStopped:
        return status(styled(QStringLiteral("<b>The program no longer looks for the device</b> (Q or Escape "
                                            "was pressed).<br>Press R to look again, or close the window to "
                                            "quit.")));
    case Situation::ImageDamaged:
        return status(styled(QStringLiteral(
            "<b>This program's own firmware image is damaged,</b> so nothing "
            "is installed; you may unplug the %1.<br>Obtain the program again (from Lumetra service "
            "or where you got it) and start the new copy.")));
    case Situation::UpgradePossible:
        // Done uses this same settings text, so a change of its wording shows both before an
        // installation and after it.
        return status(setting("status_devRev"), Button::Enabled);
    case Situation::UnknownRevision:
        return status(setting("status_devRevUnknown"), Button::Enabled);
    case Situation::NewerOnBoard:
        // An older version may be installed on purpose, so the button stays enabled. %2 is the
        // version on the board and %3 the one to be installed; swapping them would turn the
        // warning round.
        return status(styled(QStringLiteral("<b>This %1 has firmware version %2, newer than version %3</b> "
                                            "that this program installs.<br>Installing would go back to "
                                            "%3; you are asked to confirm first.")),
            Button::Enabled);
    case Situation::OtherProduct:
        // %5 already carries its article and must not get another: it becomes "an" with the short
        // name, or "a device of an unknown product" with the type number.
        return status(
            styled(QStringLiteral("<b>This is %5, not an %1:</b> this tool installs firmware on the %6 "
                                  "only.<br>Unplug it; to upgrade an %1, connect it in boot-loader "
                                  "mode (steps 1 to 3).")));
    case Situation::BlankOtp:
        return status(styled(QStringLiteral(
            "<b>This device has no product identification</b> (its "
            "identification memory is blank), so nothing is installed on "
            "it.<br>It needs the factory set-up: contact Lumetra service. You may unplug it.")));
    case Situation::Installing:
        // The button is disabled, so a second installation cannot be started from it during the
        // first. The 100 seconds go to startAutoProgress(), where the checks pass checkSeconds.
        return withBar(status(styled(QStringLiteral("<b>Installing version %3…</b> Do not disconnect the %1 "
                                                    "and do not close this window."))),
            upgradingBarText, Look::Busy, Fill::Running, 100.0);
    case Situation::Restarting:
        // Nothing measures how far a restart has come, so the bar waits and is given no duration.
        return withBar(
            status(styled(QStringLiteral("Firmware installed. <b>The %1 is restarting; do not "
                                         "disconnect it.</b><br>The new firmware is checked as soon "
                                         "as the %1 is back."))),
            restartingBarText, Look::Waiting, Fill::Waiting);
    case Situation::RestartOverdue:
        // Differs from Restarting in its words alone: the board may now be unplugged, whereas
        // before it had to stay connected.
        return withBar(status(styled(QStringLiteral("<b>The %1 has not come back after the installation.</b> "
                                                    "You may unplug it.<br>Start it in boot-loader mode "
                                                    "again (steps 1 to 3), so that its firmware can be "
                                                    "checked."))),
            restartOverdueBarText, Look::Waiting, Fill::Waiting);
    case Situation::InstallErrorAway:
        // The button stays disabled because the board to be installed again is away.
        // InstallFailed, with the board back, is the situation that offers the new attempt.
        return withBar(status(styled(QStringLiteral("<b>The installation reported an error.</b> You may "
                                                    "unplug the %1.<br>Waiting for it to be found again; if "
                                                    "it is not, start it in boot-loader mode again (steps 1 "
                                                    "to 3)."))),
            installErrorBarText, Look::Failure, Fill::Empty);
    case Situation::InstallFailed:
        // %4 keeps the sentence whole when the board reports no revision: it then reads "reports
        // an unknown firmware version", where %2 would leave a gap.
        return withBar(status(styled(QStringLiteral("<b>Installing version %3 failed:</b> the %1 reports %4. "
                                                    "You may unplug it, but it needs installing again.<br>"
                                                    "Choose “Install again”; if it fails again, try another "
                                                    "USB cable or port.")),
                           Button::Enabled),
            installFailedBarText, Look::Failure, Fill::Empty, 0, true);
    case Situation::InstallDidNotTake:
        return withBar(status(styled(QStringLiteral("<b>The installation did not take:</b> afterwards the %1 "
                                                    "reports %4, not version %3. You may unplug it, but it "
                                                    "needs installing again.<br>Choose “Install again”; if "
                                                    "it fails again, try another USB cable or port.")),
                           Button::Enabled),
            installFailedBarText, Look::Failure, Fill::Empty, 0, true);
    case Situation::OtherBoardAfterInstall:
        // The connected board is not the one the text is about, yet it may be fit for an
        // installation itself. AsFlow therefore leaves the button to the flow's phase:
        // UpgradePossible and Differs enable it.
        return status(styled(QStringLiteral("<b>The %1 just installed has not been checked:</b> another "
                                            "board is connected in its place.<br>Connect the installed board "
                                            "again (steps 1 to 3) so that it can be checked.")),
            Button::AsFlow);
    case Situation::Checking:
        return withBar(status(styled(QStringLiteral("<b>Checking the installed firmware:</b> reading it back "
                                                    "from the %1…<br>Do not disconnect it."))),
            checkingBarText, Look::Busy, Fill::Running, checkSeconds);
    case Situation::ServiceChecking:
        return withBar(status(styled(QStringLiteral("<b>Service installation:</b> checking the firmware "
                                                    "written to this board without product "
                                                    "identification…<br>Do not disconnect it."))),
            checkingBarText, Look::Busy, Fill::Running, checkSeconds);
    case Situation::CheckingUpToDate:
        // %2, the board's own version, is named here and not %3, because this program has
        // installed nothing on the board.
        return withBar(status(styled(QStringLiteral("This %1 already has version %2; <b>checking its "
                                                    "firmware…</b><br>Do not disconnect it."))),
            checkingBarText, Look::Busy, Fill::Running, checkSeconds);
    case Situation::Done:
        return withBar(status(setting("status_devRev")), doneBarText, Look::Success, Fill::Full);
    case Situation::ServiceDone:
        // Does not use the settings text that Done shows, because this board is not ready for use:
        // the product identification is still to be written.
        return withBar(status(styled(QStringLiteral("<b>Service installation checked:</b> version %3 was "
                                                    "written and read back unchanged.<br>The board still "
                                                    "needs its factory set-up (product identification)."))),
            doneBarText, Look::Success, Fill::Full);
    case Situation::AlreadyUpToDate:
        // Has no bar, in contrast to Done: no installation was made whose end it could report.
        return status(styled(QStringLiteral("<b>This %1 is already up to date</b> (version %2, checked)."
                                            "<br>Nothing to install: disconnect the USB cable.")));
    case Situation::CheckDiffers:
        return withBar(status(styled(QStringLiteral("<b>The check failed:</b> the firmware read back from "
                                                    "the %1 differs from version %3. You may unplug it, but "
                                                    "it needs installing again.<br>Choose “Install again”; "
                                                    "if this happens again, try another USB cable or port.")),
                           Button::Enabled),
            checkFailedBarText, Look::Failure, Fill::Empty, 0, true);
    case Situation::CheckCouldNotRun:
        // Takes the same look as a failed check but other words, since the firmware may be
        // perfectly good. The text and the bar both say that the button reads back and does not
        // install.
        return withBar(status(styled(QStringLiteral("<b>The check could not be done:</b> the firmware could "
                                                    "not be read back from the %1. You may unplug it.<br>"
                                                    "Choose “Check again” to read it back once more, without "
                                                    "installing, or reconnect it (steps 1 to 3).")),
                           Button::Enabled),
            checkNotDoneBarText, Look::Failure, Fill::Empty, 0, true);
    case Situation::CheckDropped:
        // The button is disabled, as reconnecting the board is what brings the check about.
        return status(
            styled(QStringLiteral("<b>The installed firmware was not checked:</b> the %1 went away "
                                  "before it could be read back.<br>Connect it again (steps 1 to "
                                  "3) so that it can be checked; it may stay unplugged until then.")));
    case Situation::OtherBoardAfterFailedInstall:
        return status(styled(QStringLiteral("<b>Installing version %3 on the previous %1 failed;</b> another "
                                            "board is connected in its place.<br>Connect the failed board "
                                            "again (steps 1 to 3) to install it again.")),
            Button::AsFlow);
    case Situation::CheckingAfterFailedInstall:
        // Reads the board back although the tool reported an error, as the error alone does not
        // tell what was written.
        return withBar(status(styled(QStringLiteral("<b>The installation reported an error;</b> reading the "
                                                    "firmware back from the %1 to see what it holds…<br>Do "
                                                    "not disconnect it."))),
            checkingBarText, Look::Busy, Fill::Running, checkSeconds);
    case Situation::DiskFull:
        return status(
            styled(QStringLiteral("<b>This computer's disk is full</b> (or cannot be written), so "
                                  "what is read from the %1 cannot be kept.<br>Free some space (the "
                                  "log, Ctrl+L, names the folder), then reconnect the %1 (steps 1 "
                                  "to 3).")));
    case Situation::ClosingUnchecked:
        // The installation itself went well, so the bar has the waiting look. The closing text
        // after an installation error takes the failure look instead.
        return withBar(status(styled(QStringLiteral(
                           "<b>Firmware installed, but not checked:</b> the %1 has "
                           "not come back. You may unplug it.<br>To check it, start it in boot-loader "
                           "mode (steps 1 to 3) and start this program again."))),
            notCheckedBarText, Look::Waiting, Fill::Empty);
    case Situation::ClosingAfterInstallError:
        return withBar(status(styled(QStringLiteral(
                           "<b>The installation reported an error,</b> and the %1 "
                           "has not come back. You may unplug it.<br>Start it in boot-loader mode (steps "
                           "1 to 3) and start this program again to install it "
                           "again."))),
            installErrorBarText, Look::Failure, Fill::Empty);
    }
    // Reached only by a value that no case names. The switch has no default on purpose of nothing
    // else than this line, so a compiler can warn about a situation without a text.
    return status(QString());
}

// The window is the parent and so deletes this object with itself. The flow is not owned, and it
// must exist whenever its state is taken or a text is filled.
StatusPresenter::StatusPresenter(MainWindow* window, SM_B* flow)
    : QObject(window)
    , m_window(window)
    , m_flow(flow)
{
}

// Copies what the flow knows into the facts and leaves the others, such as the listing or a
// running download, as they were. The window is brought up to date once at the end, so it never
// shows a mixture of old and new flow facts.
void StatusPresenter::takeFlowState()
{
    const DeviceInfo device = m_flow->connectedDevice();
    m_facts.phase = m_flow->phase();
    m_facts.upgrade = m_flow->upgrade();
    m_facts.blank = device.OTP.blank;
    m_facts.revision = device.FW_revision;
    // The board's revision comes first, so Newer means that the board is ahead of this program.
    // Exchanging the arguments would ask for confirmation on the wrong boards.
    m_facts.order = compareRevisions(device.FW_revision, appSettings.revisionText);
    apply();
}

// The notice takes the place of the status text only: bar and button go on following the
// situation, and the situation's own text returns once this is set to false.
void StatusPresenter::setFinishing(bool finishing)
{
    m_finishing = finishing;
    apply();
}

// Replaces the markers with values of this moment, so the same situation can give a different text
// after another board has been connected. Values that come from a board are escaped before they
// enter the HTML.
QString StatusPresenter::fill(const QString& text) const
{
    const DeviceInfo device = m_flow->connectedDevice();
    const QString revision = device.FW_revision.toHtmlEscaped();
    // A record that names no product of the table is named by the type byte it carries.
    const ProductInfo& onBoard = device.OTP.product;
    const QString found = isProductType(onBoard.type)
        ? QStringLiteral("an ") + productShortName(onBoard.type).toHtmlEscaped()
        : QStringLiteral("a device of an unknown product (type %1)").arg(onBoard.raw_type);
    // The position in this array is the marker's meaning: %1 takes the first entry and %6 the
    // last. A new entry also needs the digit range in the loop below widened.
    const QString values[] = {
        productShortName(appSettings.productType),
        revision,
        appSettings.revisionText.toHtmlEscaped(),
        revision.isEmpty() ? QStringLiteral("an unknown firmware version")
                           : QStringLiteral("firmware version ") + revision,
        found,
        productLongName(appSettings.productType),
    };
    // Filled in one pass, so that a value cannot bring in a marker of its own.
    QString filled;
    // In "version %3 failed" the loop copies up to the percent sign, sees '3' as the next
    // character, appends values[2] and skips the digit. A sequence such as "%7", or a percent sign
    // at the very end, is copied as it stands, since the null character taken as `next` there lies
    // outside the digits.
    for (int i = 0; i < text.size(); ++i) {
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (text.at(i) == QLatin1Char('%') && next >= QLatin1Char('1') && next <= QLatin1Char('6')) {
            filled += values[next.unicode() - '1'];
            ++i;
        } else {
            filled += text.at(i);
        }
    }
    return filled;
}

// The one way from facts to window: derives the situation, gets its presentation, then updates
// text, bar and button. It may be called after any change of a fact, as parts that would stay the
// same are left alone.
void StatusPresenter::apply()
{
    if (!m_window)
        return;
    const Situation situation = derive(m_facts);
    // The first call counts as a change whatever m_shown holds, so that bar and button get a
    // defined state even if the first situation equals the initial value.
    const bool changed = !m_applied || situation != m_shown;
    m_shown = situation;
    m_applied = true;
    const Presentation shown = present(situation);

    QLabel* const label = m_window->statusLabel();
    const QString text = m_finishing ? styled(finishingNotice) : fill(shown.status);
    // Compared by text and not by situation, because the values filled in can change while the
    // situation stays. An equal text is not set again.
    if (label && label->text() != text)
        m_window->setStatusText(text);
    showBar(shown, changed);
    if (changed) {
        const bool enable = shown.button == Button::Enabled
            || (shown.button == Button::AsFlow
                && (m_facts.phase == Phase::UpgradePossible || m_facts.phase == Phase::Differs));
        if (enable)
            m_window->enableDownload();
        else
            m_window->disableDownload();
        qDebug() << "Window shows" << situation;
        emit situationChanged(situation);
    }
    // Comes last, when text, bar and button have all been brought up to date.
    m_window->announceStatus();
}

// Does nothing while the situation stays the same, so a change of some other fact does not disturb
// a bar that is filling.
void StatusPresenter::showBar(const Presentation& shown, bool situationChanged)
{
    ProgressBar* const bar = m_window->progressBar();
    if (!bar || !situationChanged)
        return;
    // A bar that tells what went wrong lies over the enabled button and says "click": the click goes
    // through to the button. A bar that shows progress takes the clicks itself.
    bar->setAttribute(Qt::WA_TransparentForMouseEvents, shown.clickThrough);
    switch (shown.fill) {
    case Fill::None:
        bar->stopAutoProgress();
        bar->setFormat(hiddenBarText);
        bar->hide();
        break;
    case Fill::Running:
        // Two situations can share one bar, as Checking and ServiceChecking do. If the bar is
        // already running with the same words, it is left to run on and is not started afresh.
        if (!(bar->isVisible() && bar->format() == shown.barText && bar->isRunning()))
            bar->startAutoProgress(shown.barText, shown.seconds);
        break;
    case Fill::Waiting:
        bar->startWaiting(shown.barText);
        break;
    case Fill::Empty:
    case Fill::Full:
        // The automatic fill is stopped first, so that it does not move the bar away from the
        // value set next: the maximum for a success, the minimum for a failure or a prompt.
        bar->stopAutoProgress();
        bar->setValue(shown.fill == Fill::Full ? bar->maximum() : bar->minimum());
        bar->setFormat(shown.barText);
        bar->show();
        break;
    }
    bar->setLook(shown.look);
}
