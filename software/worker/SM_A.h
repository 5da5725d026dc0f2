// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WorkerStatus.h"
#include "records/DeviceInfo.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>

// The worker's mailbox values.
enum WorkerCommand { NoCommand = 0, Download = 1, UploadAndVerify = 2 };

struct DeviceListing;
class ToolRunner;
class UsbBusWatcher;

ListingStatus listingStatus(const DeviceListing& listing);

// The one thread that talks to the device: polls the listing, identifies each new device once and
// carries out the commands the upgrade flow leaves in its mailbox.
class SM_A : public QThread
{
    Q_OBJECT

public:
    // `imageSha256`: the digest (raw bytes) that the image must have before it is written or compared.
    // `runner` makes every tool run of the worker; it must outlive the worker.
    SM_A(ToolRunner& runner, const QString& firmwareImagePath, const QByteArray& imageSha256,
        const QString& uploadPath, QObject* parent = nullptr);
    ~SM_A() override;

    unsigned idleSleepMs = 200;
    unsigned connectedSleepMs = 200;

    void setCommand(int command);
    int pendingCommand() const;
    void requestStop();
    // Lets a stopped worker be started again.
    void clearStopRequest();
    bool stopRequested() const;
    DeviceInfo deviceInfo() const;
    // The record together with the number of the device it describes; the number changes whenever
    // the worker forgets a device, so a command judged on one device cannot reach the next.
    DeviceInfo deviceInfo(quint64* generation) const;
    // Posts a command only while the device of `generation` is still the current one.
    bool setCommandFor(int command, quint64 generation);

    // Logs the non-polling signals (and one polling signal after each of them) at debug level.
    void addDebugConnections();

    // With a watcher, a cycle without a boot-loader on the bus skips the listing run (the cycle and its
    // signals stay the same), and a change on the bus ends the idle pause. Set before the thread starts.
    void setBusWatcher(UsbBusWatcher* watcher);

signals:
    void sig_NoDevConn();
    void sig_DevConn();
    void sig_scanning();
    void sig_readingInfo();
    void sig_DeviceError(QString message);
    void sig_FwDownloading();
    // How the download ended, before sig_FwDownloaded; also for a download dropped before it started.
    void sig_FwDownloadResult(WorkerStatus::DownloadOutcome outcome);
    void sig_FwDownloaded();
    void sig_FwUploading();
    void sig_FwUploadedDiffers();
    void sig_FwUploadedMatches();
    // How a check ended, just before sig_FwUploadedMatches or sig_FwUploadedDiffers.
    void sig_CheckResult(WorkerStatus::CheckOutcome outcome);
    // The computer had no room for what the tool reads from the board (its disk is full or cannot be
    // written): before sig_DeviceError of an identification, or sig_CheckResult(NoRoom) of a read-back.
    void sig_DiskFull();
    void sig_W0_entered();
    void sig_W1_entered();
    void sig_W2_entered();
    void sig_W4_entered();
    void sig_W5_entered();
    void sig_W6_entered();
    void sig_W7_entered();
    // Whenever the listing's status differs from the one reported last (and at the first listing).
    void sig_ListingStatus(WorkerStatus::ListingStatus status);
    // The running download or read-back as the tool reports it, 0 to 100; only rises within one run.
    void sig_progress(int percent);

protected:
    void run() override;
    // Replaces the record that `deviceInfo` hands out. The loop stores each identification with it;
    // protected so that a test worker can stand in for an identification.
    void storeDeviceInfo(const DeviceInfo& info);
    // Drops the record and any pending command of the current device and starts a new generation;
    // returns the command that was dropped.
    int forgetDevice();

private:
    // The loop's positions; each step below carries out one and names the next.
    enum class Position { W0, W1, W2, W4, W5, W6, W7, Stopped };
    Position w0Restart();
    Position w1NoDevice();
    Position w2Listing();
    Position w4DevicePresent();
    // Passes the tool's progress on as sig_progress, in the worker thread.
    std::function<void(int)> reportProgress();
    Position w5Download();
    Position w6UploadAndCompare();
    Position w7FaultyDevice();

    // Sleeps, but gives up early when a stop is requested; false then. endOnBusChange: the pause also
    // ends when the bus watcher reports a change.
    bool pause(unsigned milliseconds, bool endOnBusChange = false);
    // The listing of a cycle, or no device without a tool run while the bus shows no boot-loader.
    DeviceListing listIfBootloaderOnBus();
    // A command left for a device that is gone: a download is only logged, a verification the flow
    // waits for is reported as failed.
    void reportDroppedCommand(int droppedCommand);
    // The flow waits for the outcome of a verification it asked for; one that cannot run any more has failed.
    void reportDroppedVerification(int droppedCommand);
    // Emits sig_ListingStatus when the status changed; logs what dfu-util said about a problem.
    void reportListing(const DeviceListing& listing);
    // Whether the judged board is still the only one attached; logs why a command is dropped if not.
    bool judgedBoardAlone(int command);
    // Logs a watched signal; a polling signal right after another one stays quiet.
    void logSignal(const QString& name, bool polling);

    ToolRunner& m_runner;
    QString m_firmwareImagePath;
    QByteArray m_imageSha256;
    QString m_uploadPath;
    QString lastSerial;
    DeviceInfo m_deviceInfo;
    int m_command = NoCommand;
    quint64 m_deviceGeneration = 0;
    int m_reportedListing = -1; // worker thread only
    QStringList m_reportedSerials; // worker thread only
    bool m_stop = false;
    mutable QMutex m_mutex;
    // Wakes a pause when a stop is requested.
    QWaitCondition m_stopRequested;
    UsbBusWatcher* m_busWatcher = nullptr;
    bool m_busChanged = false; // guarded by m_mutex
    // This worker's first listing runs at once; every later one waits for the idle pause.
    bool m_firstPass = true; // worker thread only
    // Whether the signal logged last was a polling one; written in the emitting thread.
    std::atomic<bool> m_lastSignalWasPolling { false };
};
