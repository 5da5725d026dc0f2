// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "records/DeviceInfo.h"

#include <QStateMachine>
#include <QString>

class QState;
class SM_A;

// Turns the worker's findings into what the user may do and posts the worker's commands.
class SM_B : public QStateMachine
{
    Q_OBJECT

public:
    SM_B(SM_A* worker, quint8 desiredProductType, const QString& desiredRevision, QObject* parent = nullptr);

    DeviceInfo connectedDevice() const { return m_connectedDevice; }
    void addDebugConnections();
    // Whether a download asked for now would start one: some active state leaves on sig_DoDownload.
    bool takesDownload() const;

signals:
    void sig_UpgradeImpossible();
    void sig_UpgradePossible();
    void sig_DifferingRevision();
    void sig_DoDownload();
    void sig_UploadingVerifying();
    void sig_FwMatches();
    void sig_FwDiffers();
    void sig_DeviceConnected();
    void sig_InvalidProduct();

    // The worker's news under the worker's names, relayed in this thread; the transitions listen to these.
    void sig_DevConn();
    void sig_NoDevConn();
    void sig_FwUploadedMatches();
    void sig_FwUploadedDiffers();

public slots:
    void do_download();

private:
    void relayWorkerSignals();
    void addTransitions();
    void addStateActions();
    QState* state(const QString& name) const;
    // Writes its trace line to standard output; true when the judged device is of `type`.
    bool device_has_valid_type(quint8 type) const;

    SM_A* m_worker;
    // The worker's record as it was when its "device connected" reached the flow: the guards judge it
    // and leaving B1 keeps it, so that what is shown is what was judged.
    DeviceInfo m_judgedDevice;
    quint64 m_judgedGeneration = 0;
    DeviceInfo m_connectedDevice;
    quint64 m_connectedGeneration = 0; // which device `m_connectedDevice` describes
};
