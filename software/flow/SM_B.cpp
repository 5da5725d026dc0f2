// SPDX-License-Identifier: GPL-3.0-or-later
#include "SM_B.h"

#include "Deadline.h"
#include "FlowClock.h"
#include "GuardedTransition.h"
#include "worker/SM_A.h"

#include <QDebug>
#include <QMetaMethod>
#include <QSet>
#include <QState>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

const QString nameB1 = QStringLiteral("B1: No (DFU-SE) dev. conn.");
const QString nameB2 = QStringLiteral("B2: Conn. to (DFU-SE) dev. with diff. FW rev.");
const QString nameB3 = QStringLiteral("B3: Upgrading FW");
const QString nameB4 = QStringLiteral("B4: Uploading and verifying FW");
const QString nameB6 = QStringLiteral("B6: FW in dev. matches");
const QString nameB7 = QStringLiteral("B7: FW in dev. differs");
const QString nameB8 = QStringLiteral("B8: Invalid (DFU-SE) dev. conn.");
const QString nameB9 = QStringLiteral("B9: Conn. to (DFU-SE) dev. with Empty OTP.");

struct Transition
{
    const QString& from;
    void (SM_B::*trigger)();
    const QString& to;
};

// The plain transitions, in the order in which they are added.
const Transition plainTransitions[] = {
    { nameB2, &SM_B::sig_DoDownload, nameB3 },
    { nameB2, &SM_B::sig_NoDevConn, nameB1 },
    { nameB3, &SM_B::sig_NoDevConn, nameB1 },
    { nameB4, &SM_B::sig_FwUploadedMatches, nameB6 },
    { nameB4, &SM_B::sig_FwUploadedDiffers, nameB7 },
    { nameB6, &SM_B::sig_NoDevConn, nameB1 },
    { nameB7, &SM_B::sig_DoDownload, nameB3 },
    { nameB7, &SM_B::sig_NoDevConn, nameB1 },
    { nameB8, &SM_B::sig_NoDevConn, nameB1 },
    { nameB9, &SM_B::sig_DoDownload, nameB3 },
    { nameB9, &SM_B::sig_NoDevConn, nameB1 },
};

} // namespace

SM_B::SM_B(SM_A* worker, quint8 desiredProductType, const QString& desiredRevision, QObject* parent,
    FlowClock* clock)
    : QStateMachine(parent)
    , m_worker(worker)
    , m_desiredProductType(desiredProductType)
    , m_desiredRevision(desiredRevision)
    , m_clock(clock ? clock : new SteadyClock(this))
    , m_restartOverdue(new Deadline(m_clock, restartOverdueMs, this))
    , m_returnGiveUp(new Deadline(m_clock, returnGiveUpMs, this))
{
    connect(m_restartOverdue, &Deadline::passed, this, [this] {
        qInfo() << "The written device has not been found again within" << m_restartOverdue->lengthMs()
                << "ms";
        emit sig_RestartOverdue();
    });
    connect(m_returnGiveUp, &Deadline::passed, this, [this] {
        qInfo() << "The device did not come back after its download; its flash was not verified";
        emit sig_ReturnGivenUp();
    });

    for (const QString& name : { nameB1, nameB2, nameB3, nameB4, nameB6, nameB7, nameB8, nameB9 }) {
        auto* added = new QState(this);
        added->setObjectName(name);
    }
    setInitialState(state(nameB1));

    relayWorkerSignals();
    addTransitions();
    addStateActions();
}

void SM_B::relayWorkerSignals()
{
    // Connected once, for the life of the flow: a state's own signal transitions are connected only
    // while it is active, so a worker signal that arrives from the other thread between two states
    // would be lost. Relayed here, each one is queued in emission order and reaches whichever state is
    // active when the main thread gets to it.
    connect(m_worker, &SM_A::sig_DevConn, this, [this] {
        m_judgedDevice = m_worker->deviceInfo(&m_judgedGeneration);
        emit sig_DevConn();
    });
    connect(m_worker, &SM_A::sig_NoDevConn, this, [this] { emit sig_NoDevConn(); });
    connect(m_worker, &SM_A::sig_FwUploadedMatches, this, [this] { emit sig_FwUploadedMatches(); });
    connect(m_worker, &SM_A::sig_FwUploadedDiffers, this, [this] { emit sig_FwUploadedDiffers(); });
    connect(m_worker, &SM_A::sig_FwDownloadResult, this, &SM_B::takeDownloadOutcome);
    connect(m_worker, &SM_A::sig_CheckResult, this, [this](WorkerStatus::CheckOutcome outcome) {
        // The written board was not read back: it stays unchecked, and is checked when it is judged again.
        using WorkerStatus::CheckOutcome;
        m_lastCheck = outcome;
        if (m_upgrade.writtenBoardBack
            && (outcome == CheckOutcome::CouldNotRun || outcome == CheckOutcome::Dropped
                || outcome == CheckOutcome::NoRoom)) {
            m_upgrade.awaitedSerial = m_connectedDevice.serial;
            awaitWrittenBoard(false);
        }
    });
    connect(this, &QStateMachine::stopped, this, [this] {
        // A board written and not yet checked stays awaited across a stop of the polling: found again
        // after R, it is checked as the upgraded board ("Done."), never taken for one already up to date.
        Upgrade kept;
        if (!m_upgrade.awaitedSerial.isEmpty()) {
            kept.awaitedSerial = m_upgrade.awaitedSerial;
            kept.download = m_upgrade.download;
            kept.downloadRan = m_upgrade.downloadRan;
        }
        m_upgrade = kept;
        m_writingSerial.clear();
        stopAwaiting();
        enterPhase(Phase::Stopped);
    });
    // Started again with a board still awaited: its restart is waited for afresh, as the window says.
    connect(this, &QStateMachine::started, this, [this] {
        if (!m_upgrade.awaitedSerial.isEmpty())
            awaitWrittenBoard(false);
    });
}

void SM_B::setReturnGiveUpMs(int milliseconds)
{
    m_returnGiveUp->setLengthMs(milliseconds);
}

void SM_B::awaitWrittenBoard(bool giveUp)
{
    m_restartOverdue->start();
    if (giveUp)
        m_returnGiveUp->start();
}

void SM_B::stopAwaiting()
{
    m_restartOverdue->stop();
    m_returnGiveUp->stop();
}

void SM_B::enterPhase(Phase phase)
{
    m_phase = phase;
    emit sig_PhaseChanged(phase);
}

void SM_B::takeDownloadOutcome(WorkerStatus::DownloadOutcome outcome)
{
    using WorkerStatus::DownloadOutcome;
    m_upgrade.download = outcome;
    m_upgrade.downloadRan = outcome == DownloadOutcome::Succeeded || outcome == DownloadOutcome::ToolFailed;
    // Only a board the tool wrote to (or tried to) is awaited back; nothing else follows a dropped
    // download or a damaged image.
    m_upgrade.awaitedSerial = m_upgrade.downloadRan ? m_writingSerial : QString();
    m_upgrade.otherBoardInstead = false;
    m_upgrade.writtenBoardBack = false;
    if (m_upgrade.downloadRan)
        awaitWrittenBoard(true);
    emit sig_PhaseChanged(m_phase);
}

void SM_B::noteReturn()
{
    const QString serial = m_judgedDevice.serial;
    m_upgrade.writtenBoardBack = false;
    if (m_upgrade.awaitedSerial.isEmpty())
        return;
    if (serial == m_upgrade.awaitedSerial) {
        m_upgrade.writtenBoardBack = true;
        m_upgrade.otherBoardInstead = false;
        m_upgrade.awaitedSerial.clear();
        stopAwaiting();
    } else {
        qInfo() << "Another board than the one just written was connected; the written one is not checked";
        m_upgrade.otherBoardInstead = true;
    }
}

bool SM_B::takesDownload() const
{
    if (!isRunning())
        return false;
    const QSet<QAbstractState*> active = configuration();
    return std::any_of(std::cbegin(plainTransitions), std::cend(plainTransitions), [&](const Transition& t) {
        return t.trigger == &SM_B::sig_DoDownload && active.contains(state(t.from));
    });
}

QState* SM_B::state(const QString& name) const
{
    return findChild<QState*>(name, Qt::FindDirectChildrenOnly);
}

void SM_B::addTransitions()
{
    // The ways out of B1 are tried in this order; the first guard that holds wins.
    const std::pair<const QString&, GuardedTransition::Guard> judged[] = {
        // A board written without a product identification (the service case) is checked like any.
        { nameB4,
            [this] {
                return m_judgedDevice.OTP.blank && !m_upgrade.awaitedSerial.isEmpty()
                    && m_judgedDevice.serial == m_upgrade.awaitedSerial;
            } },
        { nameB9, [this] { return m_judgedDevice.OTP.blank; } },
        { nameB8, [this] { return m_judgedDevice.valid && !device_has_valid_type(m_desiredProductType); } },
        { nameB2,
            [this] {
                return device_has_valid_type(m_desiredProductType)
                    && m_judgedDevice.FW_revision != m_desiredRevision;
            } },
        { nameB4,
            [this] {
                return device_has_valid_type(m_desiredProductType)
                    && m_judgedDevice.FW_revision == m_desiredRevision;
            } },
    };
    for (const auto& [target, guard] : judged) {
        auto* transition = new GuardedTransition(this, SIGNAL(sig_DevConn()), guard, state(nameB1));
        transition->setTargetState(state(target));
    }

    for (const Transition& t : plainTransitions)
        state(t.from)->addTransition(this, t.trigger, state(t.to));

    // A check that could not be done is tried again on the same board, which is read back and not
    // written: B4 posts the read-back for the device judged, pinned to its serial as every check is.
    auto* recheck = new GuardedTransition(
        this, SIGNAL(sig_DoCheck()),
        [this] { return m_lastCheck == WorkerStatus::CheckOutcome::CouldNotRun; }, state(nameB7));
    recheck->setTargetState(state(nameB4));
}

void SM_B::addStateActions()
{
    const auto onEntry = [this](const QString& name, auto action) {
        connect(state(name), &QState::entered, this, action, Qt::DirectConnection);
    };
    onEntry(nameB1, [this] {
        emit sig_UpgradeImpossible();
        m_connectedDevice = DeviceInfo();
        m_upgrade.writtenBoardBack = false;
        enterPhase(Phase::NoDevice);
    });
    connect(
        state(nameB1), &QState::exited, this,
        [this] {
            m_connectedDevice = m_judgedDevice;
            m_connectedGeneration = m_judgedGeneration;
            noteReturn();
            qInfo().noquote() << QStringLiteral("Device connected with:\n") + m_connectedDevice.toString();
            emit sig_DeviceConnected();
        },
        Qt::DirectConnection);
    onEntry(nameB2, [this] {
        enterPhase(Phase::UpgradePossible);
        emit sig_UpgradePossible();
        emit sig_DifferingRevision();
    });
    onEntry(nameB3, [this] {
        // A new upgrade: what was remembered of the last one no longer applies.
        m_upgrade = Upgrade();
        stopAwaiting();
        m_writingSerial = m_connectedDevice.serial;
        enterPhase(Phase::Installing);
        m_worker->setCommandFor(Download, m_connectedGeneration);
    });
    onEntry(nameB4, [this] {
        m_lastCheck.reset();
        // The written board checked once more: it is here, no longer awaited.
        if (m_upgrade.writtenBoardBack) {
            m_upgrade.awaitedSerial.clear();
            stopAwaiting();
        }
        enterPhase(Phase::Verifying);
        emit sig_UploadingVerifying();
        m_worker->setCommandFor(UploadAndVerify, m_connectedGeneration);
    });
    onEntry(nameB6, [this] {
        enterPhase(Phase::Matches);
        emit sig_FwMatches();
    });
    onEntry(nameB7, [this] {
        enterPhase(Phase::Differs);
        emit sig_UpgradePossible();
        emit sig_FwDiffers();
    });
    onEntry(nameB8, [this] {
        enterPhase(Phase::OtherProduct);
        emit sig_InvalidProduct();
    });
    onEntry(nameB9, [this] {
        enterPhase(Phase::BlankOtp);
        emit sig_UpgradeImpossible();
        emit sig_DifferingRevision();
    });
}

void SM_B::do_download()
{
    emit sig_DoDownload();
}

void SM_B::do_check()
{
    emit sig_DoCheck();
}

void SM_B::addDebugConnections()
{
    qInfo() << "SM_B: Add connections to show emitted signals";

    using Signal = void (SM_B::*)();
    static const Signal watched[] = {
        &SM_B::sig_UpgradeImpossible,
        &SM_B::sig_UpgradePossible,
        &SM_B::sig_DifferingRevision,
        &SM_B::sig_DoDownload,
        &SM_B::sig_DoCheck,
        &SM_B::sig_UploadingVerifying,
        &SM_B::sig_FwMatches,
        &SM_B::sig_FwDiffers,
        &SM_B::sig_DeviceConnected,
        &SM_B::sig_InvalidProduct,
    };
    for (const Signal signal : watched) {
        // The logged name is the signal's own.
        const QString line
            = QStringLiteral("SM_B: /") + QString::fromLatin1(QMetaMethod::fromSignal(signal).name());
        connect(this, signal, this, [line] { qDebug() << line; });
    }

    // B9 is logged too, so that every state change shows in the log.
    for (const QString& name : { nameB1, nameB2, nameB3, nameB4, nameB6, nameB7, nameB8, nameB9 }) {
        const QString line = QStringLiteral("SM_B: entered %1").arg(name);
        connect(findChild<QState*>(name, Qt::FindDirectChildrenOnly), &QState::entered, this,
            [line] { qDebug() << line; });
    }
}

bool SM_B::device_has_valid_type(quint8 type) const
{
    const DeviceInfo& info = m_judgedDevice;
    // A trace on standard output, not in the log; flushed so that it survives a pipe.
    std::printf("device_has_valid_type(%i): valid %i, device_type: %i\n", int(type), info.valid ? 1 : 0,
        int(info.device_type));
    std::fflush(stdout);
    return info.valid && info.device_type == type;
}
