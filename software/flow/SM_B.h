// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "records/DeviceInfo.h"
#include "worker/WorkerStatus.h"

#include <QStateMachine>
#include <QString>
#include <QStringList>

#include <optional>

class Deadline;
class FlowClock;
class QState;
class SM_A;

// Turns the worker's findings into what the user may do and posts the worker's commands.
class SM_B : public QStateMachine
{
    Q_OBJECT

public:
    // Where the flow stands, by its states.
    enum class Phase {
        Stopped,
        NoDevice, // B1
        UpgradePossible, // B2
        Installing, // B3
        Verifying, // B4
        Matches, // B6
        Differs, // B7
        OtherProduct, // B8
        BlankOtp, // B9
    };
    Q_ENUM(Phase)

    // What the flow remembers of the upgrade the user started, so that only the board it wrote is ever
    // reported as upgraded.
    struct Upgrade
    {
        // The board the last download was for, while it has not been judged since.
        QString awaitedSerial;
        WorkerStatus::DownloadOutcome download = WorkerStatus::DownloadOutcome::Dropped;
        bool downloadRan = false; // the tool ran for the board (succeeded or failed)
        // The connected board is the one that was written, back after its restart.
        bool writtenBoardBack = false;
        // Another board was judged while the written one was awaited: the written one is unchecked.
        bool otherBoardInstead = false;
    };

    // How long the written board may stay away after its download before the window says that it has
    // not come back, and before a waiting close or stop goes on without it.
    static constexpr int restartOverdueMs = 15000;
    static constexpr int returnGiveUpMs = 30000;

    // `clock`: the time of the deadlines (the process's steady time unless a test hands its own).
    SM_B(SM_A* worker, quint8 desiredProductType, const QString& desiredRevision, QObject* parent = nullptr,
        FlowClock* clock = nullptr);

    DeviceInfo connectedDevice() const { return m_connectedDevice; }
    Phase phase() const { return m_phase; }
    const Upgrade& upgrade() const { return m_upgrade; }
    void addDebugConnections();
    // Whether a download asked for now would start one: some active state leaves on sig_DoDownload.
    bool takesDownload() const;
    FlowClock* clock() const { return m_clock; }
    // The campaign and the emulator's driver shorten the wait for a board that does not come back.
    void setReturnGiveUpMs(int milliseconds);

signals:
    void sig_UpgradeImpossible();
    void sig_UpgradePossible();
    void sig_DifferingRevision();
    void sig_DoDownload();
    // Read the connected board back again, without a download.
    void sig_DoCheck();
    void sig_UploadingVerifying();
    void sig_FwMatches();
    void sig_FwDiffers();
    void sig_DeviceConnected();
    void sig_InvalidProduct();
    // After every change of phase or of what the flow remembers of the upgrade.
    void sig_PhaseChanged(SM_B::Phase phase);
    // The written board has stayed away for restartOverdueMs after its download.
    void sig_RestartOverdue();
    // ... and for returnGiveUpMs: nothing waits for it any longer.
    void sig_ReturnGivenUp();

    // The worker's news under the worker's names, relayed in this thread; the transitions listen to these.
    void sig_DevConn();
    void sig_NoDevConn();
    void sig_FwUploadedMatches();
    void sig_FwUploadedDiffers();

public slots:
    void do_download();
    void do_check();

private:
    void relayWorkerSignals();
    void enterPhase(Phase phase);
    void takeDownloadOutcome(WorkerStatus::DownloadOutcome outcome);
    // Leaving B1: whether the judged board is the one written last, or another in its place.
    void noteReturn();
    void addTransitions();
    void addStateActions();
    // The written board is awaited from now on; `giveUp`: the limit of a waiting close starts too.
    void awaitWrittenBoard(bool giveUp);
    void stopAwaiting();
    QState* state(const QString& name) const;
    // Writes its trace line to standard output; true when the judged device is of `type`.
    bool device_has_valid_type(quint8 type) const;

    SM_A* m_worker;
    // What the embedded firmware is; the guards judge each board against it.
    const quint8 m_desiredProductType;
    const QString m_desiredRevision;
    // The worker's record as it was when its "device connected" reached the flow: the guards judge it
    // and leaving B1 keeps it, so that what is shown is what was judged.
    DeviceInfo m_judgedDevice;
    quint64 m_judgedGeneration = 0;
    DeviceInfo m_connectedDevice;
    quint64 m_connectedGeneration = 0; // which device `m_connectedDevice` describes
    Phase m_phase = Phase::Stopped;
    Upgrade m_upgrade;
    QString m_writingSerial; // the board of the download asked for last
    // The outcome of the connected board's last check, once it has come.
    std::optional<WorkerStatus::CheckOutcome> m_lastCheck;
    FlowClock* m_clock;
    Deadline* m_restartOverdue;
    Deadline* m_returnGiveUp;
};
