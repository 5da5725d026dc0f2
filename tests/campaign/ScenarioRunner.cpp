// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScenarioRunner.h"

#include "DeviceBlocks.h"
#include "EmulatorLayout.h"
#include "EmulatorState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

using namespace campaign;

namespace {

// Plays one generated scenario against an emulated set of boards and gathers the evidence for
// judging it. run() lays out a fresh folder, fills the emulator state, writes the step list and
// starts the driver. While the driver runs, its error output is cut into lines and parsed into the
// RunRecord, and the time an ending step was logged moves the deadline of the run. Once the driver
// is gone, collectTruth() reads what the boards and folders hold, which has to happen before the
// temporary file system is unmounted.
constexpr quint8 m4Type = 36;
// The longest a scenario may run before its end is asked for: every step's trigger has given up by then.
constexpr qint64 scenarioCapMs = 240000;

// Wall-clock time rather than a timer of this process, because it is compared with the times the
// driver logs and with those in the emulator's journals.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// A file that cannot be opened reads as empty, which the callers that expect a number then turn
// into 0.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text of a "Campaign:" line, without the -l form's location suffix.
QString campaignText(const QString& line)
{
    const int at = line.indexOf(QLatin1String("Campaign: "));
    if (at < 0)
        return {};
    QString text = line.mid(at + 10);
    // Both forms are anchored at the end of the line, so brackets inside a message stay. "ready at
    // 5 (a.cpp:7, f())" becomes "ready at 5". With the suffix left on, the comparison with "button
    // pressed" in parseLine() would fail.
    static const QRegularExpression location(QStringLiteral(" \\(\\(null\\):0, \\(null\\)\\)$|"
                                                            " \\([^ ]+\\.cpp:\\d+, [^)]*\\)+$"));
    text.remove(location);
    return text;
}

void parseLine(const QString& line, RunRecord& record)
{
    const QString text = campaignText(line);
    if (text.isEmpty())
        return;
    // An empty argument leaves two spaces before "at", which this pattern needs. "step 2 skipped
    // at 170" has one space there and does not match, so a skipped step is not recorded as an act.
    static const QRegularExpression step(QStringLiteral("^step (\\d+) (\\S+) (.*) at (\\d+) ?(.*)$"));
    static const QRegularExpression atTime(QStringLiteral(" at (\\d+)"));
    if (text.startsWith(QLatin1String("shows "))) {
        // The line reads "shows NAME at TIME | board SERIAL | bar TEXT | status". The offsets 6
        // and 4 drop "board " and "bar ". The status is joined again from the fourth part on,
        // since its own text may contain the separator.
        const QStringList parts = text.split(QStringLiteral(" | "));
        Shown shown;
        shown.situation = parts.value(0).section(' ', 1, 1);
        shown.at = parts.value(0).section(' ', 3, 3).toLongLong();
        shown.serial = parts.value(1).mid(6);
        shown.bar = parts.value(2).mid(4);
        shown.status = parts.mid(3).join(QStringLiteral(" | "));
        record.shown << shown;
        return;
    }
    if (const auto match = step.match(text); match.hasMatch()) {
        Act act;
        act.step = match.captured(1).toInt();
        act.action = match.captured(2);
        act.argument = match.captured(3).trimmed();
        act.at = match.captured(4).toLongLong();
        act.pressed = match.captured(5) == QLatin1String("button pressed");
        record.acts << act;
        // The first ending act sets the time; a later close or signal must not push the deadline
        // back.
        if (record.endRequestedAt < 0 && endsProgram(act.action)) {
            record.endRequestedAt = act.at;
            record.endAction = act.action;
        }
        return;
    }
    const auto time = atTime.match(text);
    if (!time.hasMatch())
        return;
    const qint64 at = time.captured(1).toLongLong();
    const QString kind = text.section(' ', 0, 0);
    if (kind == QLatin1String("download") || kind == QLatin1String("readback")) {
        if (text.section(' ', 1, 1) == QLatin1String("started")) {
            // An end time of -1 marks a transfer still open. The matching "ended" line closes the
            // latest entry, so transfers are taken to run one after another, and an end with no
            // start before it is dropped.
            record.transfers << Transfer { kind, at, -1, {} };
        } else if (!record.transfers.isEmpty()) {
            record.transfers.last().endedAt = at;
            record.transfers.last().outcome = text.section(' ', 2, 2);
        }
        return;
    }
    if (text.startsWith(QLatin1String("finishing ended")))
        record.finishingEndedAt = at;
    if (text.startsWith(QLatin1String("window hidden")) && record.hiddenAt < 0)
        record.hiddenAt = at;
    else if (text.startsWith(QLatin1String("downgrade")) && text.contains(QLatin1String("declined")))
        record.declinedDowngrades << at;
}

// The time of the last flash write any board made after `since`, or `since`.
qint64 lastWriteAfter(const QString& emulatorFolder, qint64 since)
{
    // Starting from `since` keeps the result from falling below it: with since 5000, a write at
    // 4000 gives 5000 and one at 9000 gives 9000. run() relies on this for an allowance that is
    // not negative.
    qint64 last = since;
    for (const QString& device : QDir(emulatorFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray journal = readAll(emulatorFolder + '/' + device + '/' + emulator::journalFile);
        for (const QByteArray& line : journal.split('\n')) {
            if (line.contains(" write ") || line.contains("erase"))
                last = qMax(last, line.split(' ').value(0).toLongLong());
        }
    }
    return last;
}

// Signal 0 only tests that the process exists. The command line is checked as well because the
// number may meanwhile belong to another process. The test for a positive pid matters because a
// missing file yields 0, and kill() with 0 addresses the caller's whole process group.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0
        && readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("dfu-util");
}

} // namespace

ScenarioRunner::ScenarioRunner(const QString& driver, const QString& outputFolder, const BoardImages& images)
    : m_driver(driver)
    , m_outputFolder(outputFolder)
    , m_images(images)
{
}

// The same seed leads to the same folder, and run() deletes that folder first, so results to be
// kept must be copied before a repeat.
QString ScenarioRunner::scenarioFolder(quint64 seed) const
{
    return m_outputFolder + QStringLiteral("/seed-%1").arg(seed);
}

void ScenarioRunner::setUpBoards(const Scenario& scenario, const QString& emulatorFolder) const
{
    EmulatorState state(emulatorFolder);
    for (const Board& board : scenario.boards) {
        state.addDevice(board.folder, board.serial);
        // The M4 record is the default; the cases below replace it for boards of another product
        // or with a blank record.
        QByteArray otp = otpBlock(m4Type);
        QByteArray flash;
        switch (board.kind) {
        case BoardKind::M4Older:
        // Contents are those of an older M4; nothing in this switch makes the record unreadable.
        case BoardKind::Unreadable:
            flash = m_images.older;
            break;
        case BoardKind::M4Equal:
            flash = m_images.embedded;
            break;
        case BoardKind::M4Newer:
            flash = m_images.newer;
            break;
        case BoardKind::M4UnknownFirmware:
            break; // erased
        case BoardKind::OtherProduct:
            otp = otpBlock(0x1E);
            flash = m_images.otherProduct;
            break;
        case BoardKind::UnknownProduct:
            otp = otpBlock(0x77);
            flash = m_images.unknownProduct;
            break;
        case BoardKind::BlankOtp:
            otp = QByteArray(512, '\xFF');
            // The serial's length decides whether a blank board has firmware, so a scenario
            // repeats exactly: 12 characters leave the flash unset, 13 give it the older image.
            flash = board.serial.size() % 2 ? m_images.older : QByteArray();
            break;
        }
        state.setOtp(board.folder, otp);
        // An empty image stands for erased flash and is not written; the board keeps the state
        // addDevice() gave it.
        if (!flash.isEmpty())
            state.setFlash(board.folder, flash);
        state.setReappearMs(board.folder, board.reappearMs);
        if (board.alternates > 0)
            state.setAlternates(board.folder, board.alternates);
        for (const QString& fault : board.faults)
            state.addFault(board.folder, fault);
        if (!board.attachedAtStart)
            state.setUnplugged(board.folder, true);
    }
}

RunRecord ScenarioRunner::run(const Scenario& scenario)
{
    RunRecord record;
    const QString folder = scenarioFolder(scenario.seed);
    QDir(folder).removeRecursively();
    const QString emulatorFolder = folder + QStringLiteral("/emu");
    const QString tempFolder = folder + QStringLiteral("/tmp");
    const QString runtimeFolder = folder + QStringLiteral("/runtime");
    for (const QString& path : { emulatorFolder, tempFolder, runtimeFolder })
        QDir().mkpath(path);
    // The runtime folder has to belong to the user alone, as the XDG rules ask and Qt checks.
    QFile::setPermissions(runtimeFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setUpBoards(scenario, emulatorFolder);
    // A temporary folder that can be filled: a small file system of its own (as root; elsewhere the
    // driver leaves the folder alone).
    bool mounted = false;
    // One mount serves all the filling steps, and it must be in place before the driver starts
    // using the folder. Its 8 MiB stay below the size up to which the driver agrees to fill a
    // folder. If mounting fails, the flag stays false and the unmount at the end is left out.
    for (const Step& step : scenario.steps) {
        if (step.action == QLatin1String("fill-tmp") && !mounted)
            mounted = QProcess::execute(QStringLiteral("mount"),
                          { "-t", "tmpfs", "-o", "size=8m,mode=0755", "tmpfs", tempFolder })
                == 0;
    }

    const QString stepsPath = folder + QStringLiteral("/steps.txt");
    QFile steps(stepsPath);
    if (steps.open(QIODevice::WriteOnly))
        steps.write(scenario.stepsText().toUtf8());
    // Closing flushes the steps to disk before the driver is started and reads them.
    steps.close();

    QProcess program;
    QProcessEnvironment environment = EmulatorState(emulatorFolder).environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), tempFolder);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    environment.insert(QStringLiteral("LUMETRA_CAMPAIGN_STEPS"), stepsPath);
    environment.remove(QStringLiteral("LUMETRA_EMU_TRACE"));
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(QProcess::nullDevice());
    record.logPath = folder + QStringLiteral("/program.log");
    QFile log(record.logPath);
    log.open(QIODevice::WriteOnly);

    record.startedAt = now();
    program.start(m_driver, { QStringLiteral("-l") });
    program.waitForStarted();
    QByteArray pending;
    qint64 allowanceCheckedAt = 0;
    qint64 lastWrite = 0;
    for (;;) {
        // The wait also paces the loop: output and deadline are looked at about ten times a
        // second.
        const bool finished = program.waitForFinished(100);
        const QByteArray bytes = program.readAllStandardError();
        log.write(bytes);
        pending += bytes;
        int newline = 0;
        // A read may end in the middle of a line or of a UTF-8 character, so bytes are decoded
        // only up to a newline and the remainder waits for the next read.
        while ((newline = pending.indexOf('\n')) >= 0) {
            parseLine(QString::fromUtf8(pending.left(newline)), record);
            pending.remove(0, newline + 1);
        }
        if (finished)
            break;
        const qint64 time = now();
        qint64 deadline = record.startedAt + scenarioCapMs;
        if (record.endRequestedAt >= 0) {
            // Reading all the journals is costly, so it is done at most about twice a second. As
            // the last check starts at 0, the first pass after the end request always scans, and
            // lastWrite is set before the bound is computed from it.
            if (time - allowanceCheckedAt > 500) {
                lastWrite = lastWriteAfter(emulatorFolder, record.endRequestedAt);
                allowanceCheckedAt = time;
            }
            // Flash writes after the request extend the bound. With the end asked at 10000 and the
            // last write at 18000, the bound is 25000 + 8000 = 33000 and the deadline 43000,
            // moving on while writes continue.
            record.boundMs = endBoundMs + (lastWrite - record.endRequestedAt);
            deadline = record.endRequestedAt + record.boundMs;
        }
        if (time > deadline) {
            record.killed = true;
            program.kill();
            program.waitForFinished();
            break;
        }
    }
    record.endedAt = now();
    // The last line may lack its newline.
    parseLine(QString::fromUtf8(pending), record);
    log.write(program.readAllStandardError());
    // A killed program also reports an abnormal exit, so it is kept apart from a crash of its own.
    record.crashed = !record.killed && program.exitStatus() != QProcess::NormalExit;
    record.exitCode = program.exitCode();
    // Must come before the unmount, which would take the files left in the temporary folder with
    // it.
    collectTruth(scenario, folder, record);
    if (mounted)
        QProcess::execute(QStringLiteral("umount"), { tempFolder });
    return record;
}

void ScenarioRunner::collectTruth(const Scenario& scenario, const QString& folder, RunRecord& record) const
{
    const EmulatorState state(folder + QStringLiteral("/emu"));
    // A tool run stuck in the emulator outlives the program only when nobody ended it.
    for (const Board& board : scenario.boards) {
        // With no such file the pid is 0, which processAlive() rejects.
        const qint64 pid = readAll(state.path(board.folder, emulator::hungFile)).trimmed().toLongLong();
        if (processAlive(pid)) {
            record.leftovers << QStringLiteral("a hung dfu-util run (%1) outlived the program").arg(pid);
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    // A download of a program that had to be killed still finishes on its own.
    if (record.killed) {
        qint64 last = 0;
        // Waits until two scans a second apart find the same last write, for at most 300 rounds.
        // Boards that were never written end the loop at once.
        for (int i = 0; i < 300 && lastWriteAfter(state.directory(), 0) != last; ++i) {
            last = lastWriteAfter(state.directory(), 0);
            QThread::msleep(1000);
        }
    }
    // If no end was asked for, the actual end of the program takes its place.
    const qint64 endAsked = record.endRequestedAt >= 0 ? record.endRequestedAt : record.endedAt;
    for (const Board& board : scenario.boards) {
        BoardTruth truth;
        truth.journal = state.journal(board.folder);
        // The embedded image's size is used for every board, whatever image it started with.
        truth.flash = state.flash(board.folder, m_images.embedded.size());
        const qint64 awayUntil
            = readAll(state.path(board.folder, emulator::awayUntilFile)).trimmed().toLongLong();
        // A board still away when the end was asked for counts as absent, even if it has come back
        // since. A missing file reads as 0, meaning not away.
        truth.attachedAtEnd
            = !QFile::exists(state.path(board.folder, emulator::unpluggedFile)) && awayUntil <= endAsked;
        // isFile() follows links, so a directory or a dangling link in place of idVendor both
        // count as unreadable, the two forms the driver's "bus-unreadable" step makes.
        truth.busEntryReadable = QFileInfo(state.sysfsRoot() + QStringLiteral("/bus/usb/devices/")
            + board.folder + QStringLiteral("/idVendor"))
                                     .isFile();
        truth.faultsAtEnd = state.faults(board.folder);
        record.boards.insert(board.folder, truth);
    }
    for (const QString& name : { QStringLiteral("tmp"), QStringLiteral("runtime") }) {
        const QDir dir(folder + '/' + name);
        // Hidden and system entries are listed too, so that dot files, sockets and broken links
        // are reported. The filler file is the campaign's own and is not held against the program.
        for (const QString& entry :
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry != QLatin1String("campaign-filler"))
                record.leftovers << QStringLiteral("%1/%2 is left").arg(name, entry);
        }
    }
}
