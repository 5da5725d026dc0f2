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

public slots:
    void do_download();

private:
    // Writes its trace line to standard output; true when the worker's device is of `type`.
    bool device_has_valid_type(quint8 type) const;

    SM_A* m_worker;
    DeviceInfo m_connectedDevice;
    quint64 m_connectedGeneration = 0; // which device `m_connectedDevice` describes
};
