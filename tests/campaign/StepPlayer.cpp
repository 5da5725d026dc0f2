// SPDX-License-Identifier: GPL-3.0-or-later
#include "StepPlayer.h"

#include "EmulatorLayout.h"
#include "app/AppGlobals.h"
#include "app/CloseGuard.h"
#include "app/StatusPresenter.h"
#include "flow/SM_B.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"
#include "worker/SM_A.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMetaEnum>
#include <QStorageInfo>
#include <QTextDocument>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// How long a step waits for its trigger before it acts anyway, so that every scenario comes to its end.
constexpr int triggerWaitMs = 10000;
// Longer than the ordinary wait because silence itself takes time: "quiet:12000" armed just after
// a change needs 12 seconds and could not be met within 10.
constexpr int quietWaitMs = 25000;
// 64 MiB, well above the 8 MiB file system the runner mounts.
constexpr qint64 smallFileSystemBytes = 64 * 1024 * 1024;

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Each message must stay on one line, because the runner parses the log line by line. Two
// paragraphs "a" and "b" come out as "a / b".
QString plain(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().replace('\n', QLatin1String(" / "));
}

} // namespace

// Turns the worker's signals into two sets of state. One holds what is going on now
// (m_identifying, m_transfer, m_progress); the other, with names ending in SinceArmed, remembers
// what has been seen since the current step was armed, so a short event is not lost between two
// polls. The window is the parent and so owns the player.
StepPlayer::StepPlayer(const QList<campaign::Step>& steps, const QString& emulatorDirectory,
    const QString& tempFolder, MainWindow* window, StatusPresenter* presenter)
    : QObject(window)
    , m_steps(steps)
    , m_emulator(emulatorDirectory)
    , m_tempFolder(tempFolder)
    , m_window(window)
    , m_presenter(presenter)
{
    // Signals alone are not enough: a quiet period or a trigger's time-out passes without any
    // signal, so check() also runs every 50 ms.
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &StepPlayer::check);
    connect(presenter, &StatusPresenter::situationChanged, this, &StepPlayer::situationChanged);
    connect(sm_A, &SM_A::sig_readingInfo, this, [this] {
        m_identifying = true;
        m_identifiedSinceArmed = true;
        check();
    });
    // Only the present state ends here; m_identifiedSinceArmed stays set, so a step waiting for
    // "identifying" still fires.
    connect(sm_A, &SM_A::sig_DevConn, this, [this] { m_identifying = false; });
    connect(sm_A, &SM_A::sig_DeviceError, this, [this] { m_identifying = false; });
    // Progress restarts from 0 in both sets, otherwise a download that reached 100 would at once
    // satisfy "readback:50". The wording of the log line is what parseLine() in the runner splits
    // at spaces.
    const auto transferStarts = [this](const QString& transfer) {
        qInfo().noquote() << "Campaign:" << transfer << "started at" << now();
        m_transfer = transfer;
        m_transferSinceArmed = transfer;
        m_progress = 0;
        m_progressSinceArmed = 0;
        check();
    };
    connect(sm_A, &SM_A::sig_FwDownloading, this,
        [transferStarts] { transferStarts(QStringLiteral("download")); });
    connect(
        sm_A, &SM_A::sig_FwUploading, this, [transferStarts] { transferStarts(QStringLiteral("readback")); });
    // The highest percentage is kept, so a value that drops again does not undo a trigger already
    // reached.
    connect(sm_A, &SM_A::sig_progress, this, [this](int percent) {
        m_progress = percent;
        m_progressSinceArmed = qMax(m_progressSinceArmed, percent);
        check();
    });
    // This signal is only logged; the running transfer is cleared by sig_FwDownloaded below.
    connect(sm_A, &SM_A::sig_FwDownloadResult, this, [](WorkerStatus::DownloadOutcome outcome) {
        qInfo().noquote() << "Campaign: download ended"
                          << QMetaEnum::fromType<WorkerStatus::DownloadOutcome>().valueToKey(int(outcome))
                          << "at" << now();
    });
    connect(sm_A, &SM_A::sig_FwDownloaded, this, [this] { m_transfer.clear(); });
    connect(sm_A, &SM_A::sig_CheckResult, this, [this](WorkerStatus::CheckOutcome outcome) {
        qInfo().noquote() << "Campaign: readback ended"
                          << QMetaEnum::fromType<WorkerStatus::CheckOutcome>().valueToKey(int(outcome))
                          << "at" << now();
        m_transfer.clear();
    });
    // The steps are played without a guard as well; then the two finishing lines are missing from
    // the log.
    if (auto* guard = window->findChild<CloseGuard*>()) {
        connect(guard, &CloseGuard::finishingStarted, this,
            [] { qInfo().noquote() << "Campaign: finishing started at" << now(); });
        connect(guard, &CloseGuard::finishingEnded, this,
            [] { qInfo().noquote() << "Campaign: finishing ended at" << now(); });
    }
    window->installEventFilter(this);
}

void StepPlayer::start()
{
    // The timer has to run before anything asks for its elapsed time.
    m_sinceChange.start();
    // Logs the situation the window opens with, which otherwise appears only at the next change.
    situationChanged();
    qInfo().noquote() << "Campaign: ready at" << now();
    arm(0);
    m_poll.start();
}

// Only watches: the event goes on to the window unchanged. The runner takes the first such line as
// the time the window disappeared.
bool StepPlayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Hide)
        qInfo().noquote() << "Campaign: window hidden at" << now();
    return QObject::eventFilter(watched, event);
}

void StepPlayer::situationChanged()
{
    const auto situation = m_presenter->situation();
    m_situation
        = QString::fromLatin1(QMetaEnum::fromType<StatusPresenter::Situation>().valueToKey(int(situation)));
    // Restarts the clock behind the "quiet" triggers.
    m_sinceChange.restart();
    const ProgressBar* const bar = m_window->progressBar();
    // Four fields separated by " | ", in the order the runner reads them. The status text comes
    // last because it may contain the separator itself.
    qInfo().noquote() << "Campaign: shows" << m_situation << "at" << now() << "| board"
                      << sm_B->connectedDevice().serial << "| bar"
                      << (bar && bar->isVisible() ? bar->format() : QStringLiteral("hidden")) << "|"
                      << plain(m_window->statusLabel()->text());
    // Comes after the new name is stored and logged, so a "shows" trigger is judged by the new
    // situation and the log shows the cause before the step.
    check();
}

// Makes a step the current one. What is already going on counts as seen: armed during a download
// at 40 percent, "download:30" holds at once. What ended earlier does not, and with no transfer
// running the progress is -1, below any percentage.
void StepPlayer::arm(int index)
{
    m_current = index;
    m_waitingForDelay = false;
    if (index >= m_steps.size()) {
        qInfo().noquote() << "Campaign: all steps played at" << now();
        m_poll.stop();
        return;
    }
    m_armed.restart();
    m_identifiedSinceArmed = m_identifying;
    m_transferSinceArmed = m_transfer;
    m_progressSinceArmed = m_transfer.isEmpty() ? -1 : m_progress;
    const QString& trigger = m_steps.at(index).trigger;
    // This form is decided once, here, and does not wait. Dropping the three characters "if-"
    // leaves a plain "shows:" trigger; if it does not hold, the step is skipped and the next one
    // armed.
    if (trigger.startsWith(QLatin1String("if-shows:"))) {
        if (!triggerHolds(trigger.mid(3))) {
            qInfo().noquote() << "Campaign: step" << index + 1 << "skipped at" << now();
            arm(index + 1);
            return;
        }
    }
    // Lets a trigger that already holds fire without waiting for the next poll.
    check();
}

bool StepPlayer::triggerHolds(const QString& trigger) const
{
    if (trigger == QLatin1String("start") || trigger == QLatin1String("after"))
        return true;
    if (trigger.startsWith(QLatin1String("if-shows:")))
        return true; // decided when armed
    const QString value = trigger.section(':', 1);
    if (trigger.startsWith(QLatin1String("shows:")))
        return value.split(',').contains(m_situation);
    if (trigger == QLatin1String("identifying"))
        return m_identifiedSinceArmed;
    if (trigger.startsWith(QLatin1String("download:")) || trigger.startsWith(QLatin1String("readback:"))) {
        const QString transfer = trigger.section(':', 0, 0);
        // Judged by what was seen since arming, so a transfer that has since ended still counts.
        // The name must match too: a download at 100 percent does not satisfy "readback:50".
        return m_transferSinceArmed == transfer && m_progressSinceArmed >= value.toInt();
    }
    if (trigger.startsWith(QLatin1String("quiet:")))
        return m_sinceChange.elapsed() >= value.toInt();
    // An unknown trigger holds at once, so a misspelt one does not stall the scenario.
    return true;
}

// Runs from the poll timer and from several signals. The test of m_waitingForDelay keeps a step
// whose delay is running from firing a second time.
void StepPlayer::check()
{
    if (m_current < 0 || m_current >= m_steps.size() || m_waitingForDelay)
        return;
    const QString& trigger = m_steps.at(m_current).trigger;
    const int waitMs = trigger.startsWith(QLatin1String("quiet:")) ? quietWaitMs : triggerWaitMs;
    if (triggerHolds(trigger))
        fire(true);
    else if (m_armed.elapsed() >= waitMs)
        fire(false);
}

// A time-out fires the step just as the trigger does; the log line tells them apart and has no
// time in it, so the runner does not take it for an act.
void StepPlayer::fire(bool seen)
{
    m_waitingForDelay = true;
    const int index = m_current;
    const campaign::Step step = m_steps.at(index);
    if (!seen)
        qInfo().noquote() << "Campaign: step" << index + 1 << "trigger" << step.trigger << "not seen";
    // Even a delay of 0 goes through the event loop, so a step does not act inside the signal that
    // triggered it. The next step is armed after the act, because act() logs m_current as its own
    // number and the new step must start from the state the act leaves.
    QTimer::singleShot(step.delayMs, this, [this, index, step] {
        act(step);
        arm(index + 1);
    });
}

void StepPlayer::act(const campaign::Step& step)
{
    const QString& action = step.action;
    // For steps on a board the first word is its folder and the remainder the detail, such as a
    // fault with its parameters.
    const QString device = step.argument.section(' ', 0, 0);
    const QString rest = step.argument.section(' ', 1);
    InstallButton* const button = m_window->installButton();
    const ProgressBar* const bar = m_window->progressBar();
    // Where a click lands: on the button, unless a bar that takes the clicks lies over it.
    const bool reachable = button && button->isEnabled()
        && (!bar || !bar->isVisible() || bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    QString note;
    if (action == QLatin1String("click") || action == QLatin1String("return")) {
        QWidget* const focus = QApplication::focusWidget();
        // The Return key reaches the button only when it has the focus; a click needs no focus.
        const bool pressed = action == QLatin1String("click") ? reachable : reachable && focus == button;
        note = pressed ? QStringLiteral("button pressed") : QStringLiteral("button not reached");
    }
    // Logged before acting, since a signal or a close may end the program. The runner starts its
    // time limit for the end from this line.
    qInfo().noquote() << "Campaign: step" << m_current + 1 << action << step.argument << "at" << now()
                      << note;

    if (action == QLatin1String("click")) {
        if (reachable)
            button->click();
    } else if (action == QLatin1String("return")) {
        QWidget* const focus = QApplication::focusWidget();
        // With no focused widget the key goes to the window, as a null target cannot take it.
        QTest::keyClick(focus ? focus : static_cast<QWidget*>(m_window), Qt::Key_Return);
    } else if (action == QLatin1String("close")) {
        m_window->close();
    } else if (action == QLatin1String("key-q")) {
        pressKey(Qt::Key_Q);
    } else if (action == QLatin1String("key-escape")) {
        pressKey(Qt::Key_Escape);
    } else if (action == QLatin1String("key-r")) {
        pressKey(Qt::Key_R);
    } else if (action == QLatin1String("key-a")) {
        pressKey(Qt::Key_A);
    } else if (action == QLatin1String("sigint")) {
        ::kill(::getpid(), SIGINT);
    } else if (action == QLatin1String("sigterm")) {
        ::kill(::getpid(), SIGTERM);
    } else if (action == QLatin1String("sighup")) {
        ::kill(::getpid(), SIGHUP);
    } else if (action == QLatin1String("unplug")) {
        m_emulator.setUnplugged(device, true);
    } else if (action == QLatin1String("replug")) {
        // Plugged in again in boot-loader mode: also a board that left after its download is back.
        m_emulator.setUnplugged(device, false);
        m_emulator.bringBack(device);
    } else if (action == QLatin1String("fault")) {
        m_emulator.addFault(device, rest);
    } else if (action == QLatin1String("unfault")) {
        changeFaults(device, rest);
    } else if (action == QLatin1String("rm-workdir")) {
        // Takes the working folders away from under the running program.
        const QDir temp(m_tempFolder);
        for (const QString& name : temp.entryList({ QStringLiteral("upgrade_*") }, QDir::Dirs))
            QDir(temp.filePath(name)).removeRecursively();
    } else if (action == QLatin1String("fill-tmp")) {
        fillTempFolder();
    } else if (action == QLatin1String("unfill-tmp")) {
        QFile::remove(QDir(m_tempFolder).filePath(QStringLiteral("campaign-filler")));
    } else if (action == QLatin1String("bus-unreadable")) {
        makeBusEntryUnreadable(device, rest == QLatin1String("dir"));
    }
}

void StepPlayer::pressKey(int key)
{
    QTest::keyClick(m_window, Qt::Key(key));
}

void StepPlayer::changeFaults(const QString& device, const QString& removedName)
{
    QStringList kept;
    for (const QString& line : m_emulator.faults(device)) {
        // A fault line starts with its name, so all lines of that name go, whatever parameters
        // follow.
        if (line.section(' ', 0, 0) != removedName)
            kept << line;
    }
    // Through a rename, as the emulator itself rewrites the file: a tool run never reads half of it.
    const QString path = m_emulator.path(device, emulator::faultsFile);
    // The new file lies beside the old one, which keeps the rename within one file system and so
    // atomic.
    QFile out(path + QStringLiteral(".new"));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.write(kept.join('\n').toLatin1() + '\n');
        out.close();
        ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(path).constData());
    }
}

void StepPlayer::makeBusEntryUnreadable(const QString& device, bool asDirectory)
{
    // As root a file without read permission can still be read: a directory or a dangling link
    // cannot.
    const QString vendor
        = m_emulator.sysfsRoot() + QStringLiteral("/bus/usb/devices/") + device + QStringLiteral("/idVendor");
    // Without the folder the board has no entry on the bus, and none may be created here.
    if (!QFileInfo::exists(QFileInfo(vendor).path()))
        return;
    // The old file must go first: neither a directory nor a link can be made under a name in use.
    QFile::remove(vendor);
    if (asDirectory)
        QDir().mkpath(vendor);
    else
        QFile::link(QStringLiteral("/nonexistent/idVendor"), vendor);
}

void StepPlayer::fillTempFolder()
{
    // Only a small file system of the campaign's own is filled, never the machine's disk.
    const QStorageInfo storage(m_tempFolder);
    // The mounted 8 MiB pass; a usual disk exceeds 64 MiB and is refused, as happens when the
    // runner could not mount.
    if (!storage.isValid() || storage.bytesTotal() > smallFileSystemBytes) {
        qInfo().noquote() << "Campaign: the temporary folder is not a small file system; not filled";
        return;
    }
    // Opened for appending, so a second filling goes on where the first stopped. "unfill-tmp"
    // removes the file by this name, and the runner leaves the same name out of its leftovers.
    QFile filler(QDir(m_tempFolder).filePath(QStringLiteral("campaign-filler")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QByteArray block(4096, '\0');
    // The flush after each block matters: a write may succeed into QFile's buffer, and the full
    // file system shows only when the buffer is written out. That failure is what ends the loop.
    while (filler.write(block) == block.size() && filler.flush()) { }
}
