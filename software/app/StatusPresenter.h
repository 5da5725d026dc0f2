// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "flow/SM_B.h"
#include "platform/Platform.h"
#include "records/Revision.h"
#include "ui/ProgressBar.h"
#include "worker/WorkerStatus.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class MainWindow;

// Decides what the window says: the facts that the worker, the flow and the window report go in, one
// situation is derived from them, and one table maps each situation to the status text, the bar and the
// install button. The precedence of the facts lives in derive() and nowhere else.
class StatusPresenter : public QObject
{
    Q_OBJECT

public:
    enum class Situation {
        Searching,
        Identifying,
        Unreadable,
        NotOpened,
        Several,
        UnusableSerial,
        UnexpectedBootloader,
        ToolCannotRun,
        PollingStopped,
        ImageDamaged,
        UpgradePossible,
        UnknownRevision,
        NewerOnBoard,
        OtherProduct,
        BlankOtp,
        Installing,
        Restarting,
        RestartOverdue,
        InstallErrorAway,
        InstallFailed,
        InstallDidNotTake,
        OtherBoardAfterInstall,
        Checking,
        ServiceChecking,
        CheckingUpToDate,
        Done,
        ServiceDone,
        AlreadyUpToDate,
        CheckDiffers,
        CheckCouldNotRun,
        CheckDropped,
        OtherBoardAfterFailedInstall,
        CheckingAfterFailedInstall,
        DiskFull,
        ClosingUnchecked,
        ClosingAfterInstallError,
    };
    Q_ENUM(Situation)

    enum class BarFill {
        None, // hidden
        Running, // fills over `seconds`, or follows the tool's own figures
        Waiting, // a steady bar without a fill, for as long as the wait lasts
        Empty,
        Full,
    };
    // AsFlow: enabled where the flow would install on the board connected (another board in the
    // written one's place may be one to upgrade).
    enum class Button { Disabled, Enabled, AsFlow };

    // One situation's row: everything the window shows for it.
    struct Presentation
    {
        // Rich text with markers filled in one pass: %1 the product's short name, %2 the board's
        // firmware version, %3 the embedded version, %4 the board's version in words ("firmware version
        // X" or "an unknown firmware version"), %5 what was found instead of the product ("an M30", "a
        // device of an unknown product (type N)"), %6 the product's full name.
        QString status;
        QString barText;
        ProgressBar::Look look = ProgressBar::Look::Busy; // unseen while the bar is hidden (fill None)
        BarFill fill = BarFill::None;
        double seconds = 0;
        bool clickThrough = false; // the bar invites a click on the enabled button beneath it
        Button button = Button::Disabled;
    };

    // Everything the window's words depend on.
    struct Facts
    {
        bool toolCannotRun = false;
        bool imageDamaged = false;
        bool pollingStopped = false;
        WorkerStatus::ListingStatus listing = WorkerStatus::NoBootloader;
        bool identifying = false; // a newly seen board is being read
        bool unreadable = false; // the board attached could not be read
        SM_B::Phase phase = SM_B::Phase::NoDevice;
        SM_B::Upgrade upgrade;
        bool downloadRunning = false;
        bool restartOverdue = false; // the flow's deadline for the written board's return has passed
        std::optional<WorkerStatus::CheckOutcome> check; // of the board the flow checked last
        // The computer could not store what the tool read from a board (disk full or not writable), at
        // the latest identification or read-back.
        bool diskFull = false;
        // The window is closing and no longer waits for the written board to come back.
        bool closingWithoutReturn = false;
        // The connected board as the flow judged it.
        bool blank = false;
        QString revision;
        RevisionOrder order = RevisionOrder::Unknown;
    };

    static Situation derive(const Facts& facts);
    // `platform`: where the words differ (the boot-loader that may not be opened), whose words.
    static Presentation present(Situation situation, Platform platform = platformId());

    // The bar texts that tests and the close guard's notice refer to.
    static const QString doneBarText;
    static const QString usbDriverBarText;
    static const QString finishingNotice;

    StatusPresenter(MainWindow* window, SM_B* flow);

    const Facts& facts() const { return m_facts; }
    Situation situation() const { return m_shown; }
    // Changes facts and shows what follows from them.
    template<typename Change>
    void update(Change change)
    {
        change(m_facts);
        apply();
    }
    // A close or stop waits for the upgrade: the status line says so until it is over.
    void setFinishing(bool finishing);
    // Shows the situation again from the flow's current record.
    void takeFlowState();

    // Asked before a board with newer firmware is given the older embedded one; true installs. Empty
    // (as it starts) means the window's question box; tests answer for the user.
    using DowngradeQuestion = std::function<bool(const QString& onBoard, const QString& embedded)>;
    const DowngradeQuestion& downgradeQuestion() const { return m_downgradeQuestion; }
    void setDowngradeQuestion(DowngradeQuestion question) { m_downgradeQuestion = std::move(question); }

signals:
    void situationChanged(StatusPresenter::Situation situation);

private:
    void apply();
    QString fill(const QString& text) const;
    void showBar(const Presentation& shown, bool situationChanged);

    MainWindow* m_window;
    SM_B* m_flow;
    Facts m_facts;
    Situation m_shown = Situation::Searching;
    bool m_applied = false;
    bool m_finishing = false;
    DowngradeQuestion m_downgradeQuestion;
};
