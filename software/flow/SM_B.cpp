#include "SM_B.h"

#include "GuardedTransition.h"
#include "worker/SM_A.h"

#include <QDebug>
#include <QState>

#include <cstdio>

namespace {

// What the embedded firmware is; written once by the constructor, read by the guards.
quint8 desiredProductType = 0;
QString desiredRevision;

const QString nameB1 = QStringLiteral("B1: No (DFU-SE) dev. conn.");
const QString nameB2 = QStringLiteral("B2: Conn. to (DFU-SE) dev. with diff. FW rev.");
const QString nameB3 = QStringLiteral("B3: Upgrading FW");
const QString nameB4 = QStringLiteral("B4: Uploading and verifying FW");
const QString nameB6 = QStringLiteral("B6: FW in dev. matches");
const QString nameB7 = QStringLiteral("B7: FW in dev. differs");
const QString nameB8 = QStringLiteral("B8: Invalid (DFU-SE) dev. conn.");
const QString nameB9 = QStringLiteral("B9: Conn. to (DFU-SE) dev. with Empty OTP.");

} // namespace

SM_B::SM_B(SM_A* worker, quint8 desiredProductType, const QString& desiredRevision, QObject* parent)
    : QStateMachine(parent)
    , m_worker(worker)
{
    ::desiredProductType = desiredProductType;
    ::desiredRevision = desiredRevision;

    const auto makeState = [this](const QString& name) {
        auto* state = new QState(this);
        state->setObjectName(name);
        return state;
    };
    QState* const b1 = makeState(nameB1);
    QState* const b2 = makeState(nameB2);
    QState* const b3 = makeState(nameB3);
    QState* const b4 = makeState(nameB4);
    QState* const b6 = makeState(nameB6);
    QState* const b7 = makeState(nameB7);
    QState* const b8 = makeState(nameB8);
    QState* const b9 = makeState(nameB9);
    setInitialState(b1);

    // The four ways out of B1 are tried in this order; the first guard that holds wins.
    const auto addGuarded = [worker, b1](QState* target, GuardedTransition::Guard guard) {
        auto* transition = new GuardedTransition(worker, SIGNAL(sig_DevConn()), std::move(guard), b1);
        transition->setTargetState(target);
    };
    addGuarded(b9, [worker] { return worker->deviceInfo().OTP.blank; });
    addGuarded(b8, [this, worker] {
        return worker->deviceInfo().valid && !device_has_valid_type(::desiredProductType);
    });
    addGuarded(b2, [this, worker] {
        return device_has_valid_type(::desiredProductType)
            && worker->deviceInfo().FW_revision != ::desiredRevision;
    });
    addGuarded(b4, [this, worker] {
        return device_has_valid_type(::desiredProductType)
            && worker->deviceInfo().FW_revision == ::desiredRevision;
    });

    b2->addTransition(this, &SM_B::sig_DoDownload, b3);
    b2->addTransition(worker, &SM_A::sig_NoDevConn, b1);
    b3->addTransition(worker, &SM_A::sig_NoDevConn, b1);
    b4->addTransition(worker, &SM_A::sig_FwUploadedMatches, b6);
    b4->addTransition(worker, &SM_A::sig_FwUploadedDiffers, b7);
    b6->addTransition(worker, &SM_A::sig_NoDevConn, b1);
    b7->addTransition(this, &SM_B::sig_DoDownload, b3);
    b7->addTransition(worker, &SM_A::sig_NoDevConn, b1);
    b8->addTransition(worker, &SM_A::sig_NoDevConn, b1);
    b9->addTransition(this, &SM_B::sig_DoDownload, b3);
    b9->addTransition(worker, &SM_A::sig_NoDevConn, b1);

    connect(
        b1, &QState::entered, this,
        [this] {
            emit sig_UpgradeImpossible();
            m_connectedDevice = DeviceInfo();
        },
        Qt::DirectConnection);
    connect(
        b1, &QState::exited, this,
        [this] {
            m_connectedDevice = m_worker->deviceInfo(&m_connectedGeneration);
            qInfo().noquote() << QStringLiteral("Device connected with:\n") + m_connectedDevice.toString();
            emit sig_DeviceConnected();
        },
        Qt::DirectConnection);
    connect(
        b2, &QState::entered, this,
        [this] {
            emit sig_UpgradePossible();
            emit sig_DifferingRevision();
        },
        Qt::DirectConnection);
    connect(
        b3, &QState::entered, this, [this] { m_worker->setCommandFor(Download, m_connectedGeneration); },
        Qt::DirectConnection);
    connect(
        b4, &QState::entered, this,
        [this] {
            emit sig_UploadingVerifying();
            m_worker->setCommandFor(UploadAndVerify, m_connectedGeneration);
        },
        Qt::DirectConnection);
    connect(
        b6, &QState::entered, this, [this] { emit sig_FwMatches(); }, Qt::DirectConnection);
    connect(
        b7, &QState::entered, this,
        [this] {
            emit sig_UpgradePossible();
            emit sig_FwDiffers();
        },
        Qt::DirectConnection);
    connect(
        b8, &QState::entered, this, [this] { emit sig_InvalidProduct(); }, Qt::DirectConnection);
    connect(
        b9, &QState::entered, this,
        [this] {
            emit sig_UpgradeImpossible();
            emit sig_DifferingRevision();
        },
        Qt::DirectConnection);
}

void SM_B::do_download()
{
    emit sig_DoDownload();
}

void SM_B::addDebugConnections()
{
    qInfo() << "SM_B: Add connections to show emitted signals";

    struct Watched
    {
        void (SM_B::*signal)();
        const char* name;
    };
    static const Watched watched[] = {
        { &SM_B::sig_UpgradeImpossible, "UpgradeImpossible" },
        { &SM_B::sig_UpgradePossible, "UpgradePossible" },
        { &SM_B::sig_DifferingRevision, "DifferingRevision" },
        { &SM_B::sig_DoDownload, "DoDownload" },
        { &SM_B::sig_UploadingVerifying, "UploadingVerifying" },
        { &SM_B::sig_FwMatches, "FwMatches" },
        { &SM_B::sig_FwDiffers, "FwDiffers" },
        { &SM_B::sig_DeviceConnected, "DeviceConnected" },
        { &SM_B::sig_InvalidProduct, "InvalidProduct" },
    };
    for (const Watched& w : watched) {
        const QString line = QStringLiteral("SM_B: /sig_%1").arg(QLatin1String(w.name));
        connect(this, w.signal, this, [line] { qDebug() << line; });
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
    const DeviceInfo info = m_worker->deviceInfo();
    // A trace on standard output, not in the log; flushed so that it survives a pipe.
    std::printf("device_has_valid_type(%i): valid %i, device_type: %i\n", int(type), info.valid ? 1 : 0,
        int(info.device_type));
    std::fflush(stdout);
    return info.valid && info.device_type == type;
}
