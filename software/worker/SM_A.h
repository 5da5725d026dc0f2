#pragma once

#include "records/DeviceInfo.h"

#include <QMutex>
#include <QString>
#include <QThread>

// The worker's mailbox values.
enum WorkerCommand { NoCommand = 0, Download = 1, UploadAndVerify = 2 };

// The one thread that talks to the device: polls the listing, identifies each new device once and
// carries out the commands the upgrade flow leaves in its mailbox.
class SM_A : public QThread
{
    Q_OBJECT

public:
    SM_A(const QString& firmwareDfuPath, const QString& firmwareImagePath, const QString& uploadPath,
        QObject* parent = nullptr);
    ~SM_A() override;

    unsigned idleSleepMs = 200;
    unsigned connectedSleepMs = 200;

    void setCommand(int command);
    int pendingCommand() const;
    void requestStop();
    bool stopRequested() const;
    DeviceInfo deviceInfo() const;

    // Logs the non-polling signals (and one polling signal after each of them) at debug level.
    void addDebugConnections();

signals:
    void sig_NoDevConn();
    void sig_DevConn();
    void sig_scanning();
    void sig_readingInfo();
    void sig_DeviceError(QString message);
    void sig_FwDownloading();
    void sig_FwDownloaded();
    void sig_FwUploading();
    void sig_FwUploadedDiffers();
    void sig_FwUploadedMatches();
    void sig_W0_entered();
    void sig_W1_entered();
    void sig_W2_entered();
    void sig_W3_entered();
    void sig_W4_entered();
    void sig_W5_entered();
    void sig_W6_entered();
    void sig_W7_entered();

protected:
    void run() override;
    // Replaces the record that `deviceInfo` hands out. The loop stores each identification with it;
    // protected so that a test worker can stand in for an identification.
    void storeDeviceInfo(const DeviceInfo& info);

private:
    // Sleeps, but gives up early when a stop is requested; false then.
    bool pause(unsigned milliseconds);

    QString m_firmwareDfuPath;
    QString m_firmwareImagePath;
    QString m_uploadPath;
    QString lastSerial;
    DeviceInfo m_deviceInfo;
    int m_command = NoCommand;
    bool m_stop = false;
    mutable QMutex m_mutex;
};
