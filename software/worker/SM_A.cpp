// SPDX-License-Identifier: GPL-3.0-or-later
#include "SM_A.h"

#include "dfu/DeviceListing.h"
#include "dfu/FirmwareTransfer.h"
#include "platform/UsbBusWatcher.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMetaMethod>
#include <QMutexLocker>

#include <utility>

namespace {

// The one device present in a listing, or an empty text.
QString singleDeviceSerial(const DeviceListing& listing)
{
    return listing.status == 0 && listing.serials.size() == 1 ? listing.serials.first() : QString();
}

} // namespace

ListingStatus listingStatus(const DeviceListing& listing)
{
    if (!singleDeviceSerial(listing).isEmpty())
        return OneBootloader;
    if (listing.serials.size() > 1)
        return SeveralBootloaders;
    if (listing.toolUnavailable)
        return ToolUnavailable;
    if (listing.unusableSerial)
        return UnusableSerial;
    if (listing.unexpectedSettings != 0)
        return UnexpectedBootloader;
    if (!listing.unopened.isEmpty())
        return BootloaderNotOpened;
    return NoBootloader;
}

SM_A::SM_A(ToolRunner& runner, const QString& firmwareImagePath, const QByteArray& imageSha256,
    const QString& uploadPath, QObject* parent)
    : QThread(parent)
    , m_runner(runner)
    , m_firmwareImagePath(firmwareImagePath)
    , m_imageSha256(imageSha256)
    , m_uploadPath(uploadPath)
{
    qRegisterMetaType<WorkerStatus::ListingStatus>();
    qRegisterMetaType<WorkerStatus::DownloadOutcome>();
    qRegisterMetaType<WorkerStatus::CheckOutcome>();
    qDebug() << "SM_A created";
}

SM_A::~SM_A()
{
    requestStop();
    qDebug() << "SM_A: Waiting in dtor";
    wait();
}

void SM_A::setCommand(int command)
{
    QMutexLocker locker(&m_mutex);
    m_command = command;
}

int SM_A::pendingCommand() const
{
    QMutexLocker locker(&m_mutex);
    return m_command;
}

void SM_A::requestStop()
{
    QMutexLocker locker(&m_mutex);
    m_stop = true;
    m_stopRequested.wakeAll();
}

void SM_A::clearStopRequest()
{
    QMutexLocker locker(&m_mutex);
    m_stop = false;
}

bool SM_A::stopRequested() const
{
    QMutexLocker locker(&m_mutex);
    return m_stop;
}

DeviceInfo SM_A::deviceInfo() const
{
    QMutexLocker locker(&m_mutex);
    return m_deviceInfo;
}

DeviceInfo SM_A::deviceInfo(quint64* generation) const
{
    QMutexLocker locker(&m_mutex);
    *generation = m_deviceGeneration;
    return m_deviceInfo;
}

bool SM_A::setCommandFor(int command, quint64 generation)
{
    {
        QMutexLocker locker(&m_mutex);
        if (generation == m_deviceGeneration) {
            m_command = command;
            return true;
        }
    }
    qInfo() << "Command" << command << "dropped: the device changed after it was judged";
    // Emitted in the caller's thread; the flow takes it once it has finished entering its state.
    if (command == Download)
        emit sig_FwDownloadResult(WorkerStatus::DownloadOutcome::Dropped);
    reportDroppedVerification(command);
    return false;
}

void SM_A::storeDeviceInfo(const DeviceInfo& info)
{
    QMutexLocker locker(&m_mutex);
    m_deviceInfo = info;
}

int SM_A::forgetDevice()
{
    QMutexLocker locker(&m_mutex);
    const int dropped = m_command;
    m_command = NoCommand;
    m_deviceInfo = DeviceInfo();
    ++m_deviceGeneration;
    return dropped;
}

void SM_A::reportDroppedCommand(int droppedCommand)
{
    if (droppedCommand == Download) {
        qInfo() << "Download dropped: the device went away before it started";
        emit sig_FwDownloadResult(WorkerStatus::DownloadOutcome::Dropped);
    }
    reportDroppedVerification(droppedCommand);
}

void SM_A::reportDroppedVerification(int droppedCommand)
{
    if (droppedCommand != UploadAndVerify)
        return;
    qInfo() << "Verification dropped: the device went away before its flash was read back";
    emit sig_CheckResult(WorkerStatus::CheckOutcome::Dropped);
    emit sig_FwUploadedDiffers();
}

void SM_A::reportListing(const DeviceListing& listing)
{
    const ListingStatus status = listingStatus(listing);
    const QStringList serials = status == UnusableSerial ? QStringList { listing.unusableSerialText }
        : status == SeveralBootloaders || status == UnexpectedBootloader ? listing.serials
                                                                         : QStringList();
    if (status == m_reportedListing && serials == m_reportedSerials)
        return;
    const bool statusChanged = status != m_reportedListing;
    m_reportedListing = status;
    m_reportedSerials = serials;
    // Logged once per change: polling stays quiet while nothing changes.
    if (status == BootloaderNotOpened) {
        for (const QString& line : listing.unopened)
            qInfo().noquote() << "Boot-loader found but not opened:" << line;
    } else if (status == SeveralBootloaders) {
        qInfo() << "Several boot-loaders attached:" << listing.serials;
    } else if (status == UnusableSerial) {
        qInfo() << "Boot-loader with a serial that cannot name it in a command:"
                << listing.unusableSerialText;
    } else if (status == UnexpectedBootloader) {
        qInfo().noquote() << QStringLiteral("Boot-loader %1 is not of the expected kind: it shows %2 "
                                            "alternate settings, not 4")
                                 .arg(listing.serials.value(0))
                                 .arg(listing.unexpectedSettings);
    }
    if (statusChanged)
        emit sig_ListingStatus(status);
}

void SM_A::addDebugConnections()
{
    qInfo() << "SM_A: Adding connections to show debug output (state transitions)";

    struct Watched
    {
        void (SM_A::*signal)();
        bool polling;
    };
    static const Watched watched[] = {
        { &SM_A::sig_NoDevConn, true },
        { &SM_A::sig_scanning, true },
        { &SM_A::sig_readingInfo, false },
        { &SM_A::sig_DevConn, false },
        { &SM_A::sig_FwDownloading, false },
        { &SM_A::sig_FwDownloaded, false },
        { &SM_A::sig_FwUploading, false },
        { &SM_A::sig_FwUploadedDiffers, false },
        { &SM_A::sig_FwUploadedMatches, false },
    };
    for (const Watched& w : watched) {
        // The logged name is the signal's own, without its "sig_".
        const QString name = QString::fromLatin1(QMetaMethod::fromSignal(w.signal).name().mid(4));
        const bool polling = w.polling;
        // Direct: the line is written in the worker thread, in emission order.
        connect(
            this, w.signal, this, [this, name, polling] { logSignal(name, polling); }, Qt::DirectConnection);
    }
}

void SM_A::logSignal(const QString& name, bool polling)
{
    const bool previousWasPolling = m_lastSignalWasPolling.exchange(polling);
    if (!(previousWasPolling && polling))
        qDebug() << QStringLiteral("SM_A: /sig_") + name;
}

bool SM_A::pause(unsigned milliseconds, bool endOnBusChange)
{
    // One timed wait: an idle worker wakes when its pause is over or a stop is requested, not every
    // few milliseconds to look at the stop flag.
    const QDeadlineTimer deadline(static_cast<qint64>(milliseconds));
    QMutexLocker locker(&m_mutex);
    while (!m_stop && !(endOnBusChange && m_busChanged)) {
        if (!m_stopRequested.wait(&m_mutex, deadline))
            return !m_stop;
    }
    return !m_stop;
}

void SM_A::setBusWatcher(UsbBusWatcher* watcher)
{
    m_busWatcher = watcher;
    // Direct: the watcher's thread wakes the idle pause at once.
    connect(
        watcher, &UsbBusWatcher::busChanged, this,
        [this] {
            QMutexLocker locker(&m_mutex);
            m_busChanged = true;
            m_stopRequested.wakeAll();
        },
        Qt::DirectConnection);
}

DeviceListing SM_A::listIfBootloaderOnBus()
{
    if (m_busWatcher) {
        {
            // A change from here on ends the next idle pause.
            QMutexLocker locker(&m_mutex);
            m_busChanged = false;
        }
        if (!m_busWatcher->bootloaderMayBeAttached())
            return DeviceListing();
    }
    return listDfuDevices(m_runner);
}

void SM_A::run()
{
    Position next = Position::W0;
    m_reportedListing = -1; // a restarted worker reports afresh
    while (next != Position::Stopped) {
        switch (next) {
        case Position::W0:
            next = w0Restart();
            break;
        case Position::W1:
            next = w1NoDevice();
            break;
        case Position::W2:
            next = w2Listing();
            break;
        case Position::W4:
            next = w4DevicePresent();
            break;
        case Position::W5:
            next = w5Download();
            break;
        case Position::W6:
            next = w6UploadAndCompare();
            break;
        case Position::W7:
            next = w7FaultyDevice();
            break;
        case Position::Stopped:
            break;
        }
    }
}

SM_A::Position SM_A::w0Restart()
{
    emit sig_W0_entered();
    lastSerial.clear();
    return Position::W1;
}

SM_A::Position SM_A::w1NoDevice()
{
    emit sig_W1_entered();
    if (stopRequested())
        return Position::Stopped;
    // A command the flow posted for the lost device must not be carried out on the next one.
    reportDroppedCommand(forgetDevice());
    emit sig_NoDevConn();
    if (!std::exchange(m_firstPass, false) && !pause(idleSleepMs, true))
        return Position::Stopped;
    return Position::W2;
}

SM_A::Position SM_A::w2Listing()
{
    emit sig_W2_entered();
    emit sig_scanning();
    const DeviceListing listing = listIfBootloaderOnBus();
    reportListing(listing);
    const QString serial = singleDeviceSerial(listing);
    if (serial.isEmpty())
        return Position::W0;
    if (serial == lastSerial)
        return Position::W4;

    emit sig_readingInfo();
    // Another device may have taken the place of the last one without a pass through W0: nothing of
    // the old one may reach the new one's judgement. A verification still waited for is reported
    // before "no device", so that the flow is back in B1 for the new one.
    reportDroppedCommand(forgetDevice());
    emit sig_NoDevConn();
    lastSerial = serial;
    DeviceInfo info;
    const ToolResult result = identifyDevice(m_runner, serial, info);
    info.serial = serial;
    storeDeviceInfo(info);
    if (result.exitCode != 0) {
        // A full disk on the computer is no fault of the board; it is read again once reconnected.
        if (result.noRoom)
            emit sig_DiskFull();
        emit sig_DeviceError(result.output);
        return Position::W7;
    }
    emit sig_DevConn();
    return Position::W4;
}

SM_A::Position SM_A::w4DevicePresent()
{
    emit sig_W4_entered();
    if (stopRequested() || !pause(connectedSleepMs))
        return Position::Stopped;
    const int command = pendingCommand();
    if (command == Download)
        return Position::W5;
    if (command == UploadAndVerify)
        return Position::W6;
    return Position::W2;
}

bool SM_A::judgedBoardAlone(int command)
{
    // The download names the judged serial, so the tool itself refuses another board; listing first as
    // well keeps a second board with the same serial from being written, and tells the flow at once
    // that the judged board has gone, so that the newcomer is looked at afresh.
    const DeviceListing listing = listDfuDevices(m_runner);
    const QString serial = singleDeviceSerial(listing);
    if (serial == lastSerial)
        return true;
    if (serial.isEmpty())
        qInfo() << "Command" << command << "dropped: the device is no longer listed alone";
    else
        qInfo() << "Command" << command << "dropped: the device changed after it was judged";
    return false;
}

std::function<void(int)> SM_A::reportProgress()
{
    return [this](int percent) { emit sig_progress(percent); };
}

SM_A::Position SM_A::w5Download()
{
    // The device restarts, so it is looked at afresh from W0.
    setCommand(NoCommand);
    emit sig_W5_entered();
    emit sig_FwDownloading();
    if (!judgedBoardAlone(Download)) {
        emit sig_FwDownloadResult(WorkerStatus::DownloadOutcome::Dropped);
        return Position::W0;
    }
    using WorkerStatus::DownloadOutcome;
    DownloadOutcome outcome = DownloadOutcome::ToolFailed;
    switch (flashFirmware(m_runner, m_firmwareImagePath, m_imageSha256, reportProgress(), lastSerial)) {
    case TransferOutcome::Succeeded:
        outcome = DownloadOutcome::Succeeded;
        break;
    case TransferOutcome::ImageDamaged:
        outcome = DownloadOutcome::ImageDamaged;
        break;
    case TransferOutcome::ToolFailed:
    case TransferOutcome::Differs:
    case TransferOutcome::NoRoom:
        break;
    }
    emit sig_FwDownloadResult(outcome);
    emit sig_FwDownloaded();
    return Position::W0;
}

SM_A::Position SM_A::w6UploadAndCompare()
{
    // The same device stays, without a new identification.
    setCommand(NoCommand);
    emit sig_W6_entered();
    emit sig_FwUploading();
    // No listing first: the read-back names the judged serial, so the tool refuses any other board, and
    // a board that is not there is a read-back that could not run; neither is ever "Done.".
    using WorkerStatus::CheckOutcome;
    CheckOutcome outcome = CheckOutcome::CouldNotRun;
    switch (verifyFirmware(
        m_runner, m_firmwareImagePath, m_imageSha256, m_uploadPath, reportProgress(), lastSerial)) {
    case TransferOutcome::Succeeded:
        outcome = CheckOutcome::Matches;
        break;
    case TransferOutcome::Differs:
        outcome = CheckOutcome::Differs;
        break;
    case TransferOutcome::ImageDamaged:
        outcome = CheckOutcome::ImageDamaged;
        break;
    case TransferOutcome::NoRoom:
        outcome = CheckOutcome::NoRoom;
        emit sig_DiskFull();
        break;
    case TransferOutcome::ToolFailed:
        break;
    }
    emit sig_CheckResult(outcome);
    if (outcome == CheckOutcome::Matches) {
        qDebug() << "Uploaded FW matches";
        emit sig_FwUploadedMatches();
    } else {
        qDebug() << "Uploaded FW does not match";
        emit sig_FwUploadedDiffers();
    }
    return Position::W2;
}

SM_A::Position SM_A::w7FaultyDevice()
{
    // A device that failed its identification is ignored until it is gone or replaced.
    emit sig_W7_entered();
    emit sig_scanning();
    do {
        if (stopRequested() || !pause(connectedSleepMs))
            return Position::Stopped;
    } while (singleDeviceSerial(listDfuDevices(m_runner)) == lastSerial);
    return Position::W0;
}
