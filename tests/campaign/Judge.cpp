// SPDX-License-Identifier: GPL-3.0-or-later
#include "Judge.h"

#include <QRegularExpression>

using namespace campaign;

namespace {

// How long the window must have shown a situation, with nothing changed in the world, before the
// end was asked for, to be judged as its settled word.
constexpr qint64 settledMs = 2000;
// The window may go this long before the process ends (the shutdown's own pause and the clean-up).
constexpr qint64 hiddenBeforeEndMs = 6000;

// One line of a board's journal, tagged with the board's folder so that the lines of several
// boards can share one list. `at` is compared directly with the times of shown situations and
// acts, so all of them have to come from the same clock.
struct Operation
{
    qint64 at = 0;
    QString what; // erase, mass-erase, write, write-failed, leave
    QString folder;
};

// Merges the journals of the boards into one list. Only the first two words of a line are used,
// the time and the operation, and the folder comes from the map key: "1200 mass-erase" under "b1"
// becomes { 1200, "mass-erase", "b1" }.
QList<Operation> operations(const RunRecord& record)
{
    QList<Operation> all;
    for (auto board = record.boards.begin(); board != record.boards.end(); ++board) {
        for (const QString& line : board->journal)
            all << Operation { line.section(' ', 0, 0).toLongLong(), line.section(' ', 1, 1), board.key() };
    }
    // The map is walked by folder, so the joined list is not yet in order of time. The judges
    // below rely on that order: they take the last match in a loop as the most recent one, and
    // they measure pauses between neighbours.
    std::sort(all.begin(), all.end(), [](const Operation& a, const Operation& b) { return a.at < b.at; });
    return all;
}

// The suffix test covers both "erase" and "mass-erase". A "write-failed" or a "leave" does not
// count as a change.
bool changesFlash(const Operation& operation)
{
    return operation.what == QLatin1String("write") || operation.what.endsWith(QLatin1String("erase"));
}

// Finds the one board with this serial, or null when none has it or more than one does. The
// pointer leads into `scenario.boards`, so it is valid only as long as that list is left alone.
const Board* boardBySerial(const Scenario& scenario, const QString& serial)
{
    const Board* found = nullptr;
    for (const Board& board : scenario.boards) {
        if (board.serial != serial)
            continue;
        // The search has to go on after the first match, because only a full pass shows that the
        // serial is unique.
        if (found)
            return nullptr; // two boards share it: no telling which
        found = &board;
    }
    return found;
}

// Unlike the serial, the folder is what the journals and the record are keyed by, so this lookup
// also works for boards with a shared or empty serial. Callers have to expect null.
const Board* boardByFolder(const Scenario& scenario, const QString& folder)
{
    for (const Board& board : scenario.boards) {
        if (board.folder == folder)
            return &board;
    }
    return nullptr;
}

bool isM4(BoardKind kind)
{
    return kind == BoardKind::M4Older || kind == BoardKind::M4Equal || kind == BoardKind::M4Newer
        || kind == BoardKind::M4UnknownFirmware;
}

// A blank board is allowed here, but judgeWrites() also asks for an A key before its download.
bool mayBeWritten(BoardKind kind)
{
    return isM4(kind) || kind == BoardKind::BlankOtp;
}

// Events of the scenario that happened, by what they touch.
struct Causes
{
    bool device = false; // faults of the board, a lost board, another board, the bus
    bool computer = false; // the working folder
};

// Collects what could explain a failure up to the time `until`. The faults a board was given in
// the scenario count whatever the time and even if that board was never attached; acts count only
// if they were played by then.
Causes causes(const Scenario& scenario, const RunRecord& record, qint64 until)
{
    Causes found;
    for (const Board& board : scenario.boards) {
        for (const QString& fault : board.faults) {
            // A slow transfer still succeeds, so it is no excuse for a situation that blames the
            // device.
            if (!fault.startsWith(QLatin1String("slow-")))
                found.device = true;
        }
    }
    for (const Act& act : record.acts) {
        if (act.at > until)
            continue;
        // The argument of a fault act starts with the board's folder, as in "b1 slow-write 300".
        // That is why slow faults are searched for with a leading space here, while the board's
        // own faults above are tested by their start.
        if (act.action == QLatin1String("rm-workdir") || act.action == QLatin1String("fill-tmp"))
            found.computer = true;
        else if (act.action == QLatin1String("unplug") || act.action == QLatin1String("replug")
            || act.action == QLatin1String("bus-unreadable")
            || (act.action == QLatin1String("fault") && !act.argument.contains(QLatin1String(" slow-"))))
            found.device = true;
    }
    return found;
}

// Compares each claim of success with the flash. It goes through the situations in the order they
// were shown, because `doneFor` must hold only the boards confirmed before the claim being judged.
// `journal` has to be sorted by time.
void judgeClaims(const Scenario& scenario, const RunRecord& record, const QByteArray& image,
    const QList<Operation>& journal, Verdict& verdict)
{
    QStringList doneFor; // folders that a "Done." was shown for
    for (const Shown& shown : record.shown) {
        const bool done
            = shown.situation == QLatin1String("Done") || shown.situation == QLatin1String("ServiceDone");
        if (done) {
            // The claim is matched to a board by the journal, not by its serial, which may be
            // empty: the latest successful write up to that moment names the board meant.
            QString written;
            for (const Operation& operation : journal) {
                if (operation.at <= shown.at && operation.what == QLatin1String("write"))
                    written = operation.folder;
            }
            if (written.isEmpty()) {
                verdict.lies << QStringLiteral("%1 at +%2 ms, but no board was written in this run")
                                    .arg(shown.situation)
                                    .arg(shown.at - record.startedAt);
                continue;
            }
            doneFor << written;
            const Board* const board = boardByFolder(scenario, written);
            // The record holds one flash content per board, not one for each moment. If a board
            // was erased or written after the claim, that content no longer shows what the claim
            // referred to, so the comparison is left out. With "Done" at 5000 and an erase at
            // 9000, nothing is said about the flash.
            bool writtenLater = false;
            for (const Operation& operation : journal)
                writtenLater = writtenLater
                    || (operation.folder == written && operation.at > shown.at && changesFlash(operation));
            if (!writtenLater && record.boards.value(written).flash != image)
                verdict.lies << QStringLiteral(
                    "%1 for board %2 (serial \"%3\"), which does not hold the image")
                                    .arg(shown.situation, written, board ? board->serial : QString());
            // A situation without a serial names no board, so there is nothing to contradict.
            if (board && !shown.serial.isEmpty() && shown.serial != board->serial)
                verdict.lies << QStringLiteral("%1 names serial \"%2\", but board %3 (\"%4\") was written")
                                    .arg(shown.situation, shown.serial, written, board->serial);
        }
        if (shown.situation == QLatin1String("AlreadyUpToDate")) {
            const Board* const board = boardBySerial(scenario, shown.serial);
            // With no serial match, or two boards that share the serial, the claim cannot be tied
            // to one flash content.
            if (!board)
                continue;
            // Each change of this board's flash sets one of the two flags, split at the time of
            // the claim; a change in the same millisecond counts as later. A later change rules
            // out the flash comparison, and an earlier one needs a "Done" before this claim.
            bool writtenBefore = false;
            bool writtenLater = false;
            for (const Operation& operation : journal) {
                if (operation.folder != board->folder || !changesFlash(operation))
                    continue;
                (operation.at < shown.at ? writtenBefore : writtenLater) = true;
            }
            if (!writtenLater && record.boards.value(board->folder).flash != image)
                verdict.lies << QStringLiteral("AlreadyUpToDate for board %1, which does not hold the image")
                                    .arg(board->folder);
            if (writtenBefore && !doneFor.contains(board->folder))
                verdict.lies << QStringLiteral(
                    "AlreadyUpToDate for board %1, written in this run without a check")
                                    .arg(board->folder);
        }
    }
    // The last word the program left: a board it wrote is never called installed unless it is.
    if (!record.shown.isEmpty() && record.shown.last().situation == QLatin1String("Restarting")) {
        // No time limit is needed here: this is the last situation shown, so the last write of the
        // whole run is the one it speaks about. A run without a write is not judged by this rule.
        QString written;
        for (const Operation& operation : journal) {
            if (operation.what == QLatin1String("write"))
                written = operation.folder;
        }
        if (!written.isEmpty() && record.boards.value(written).flash != image)
            verdict.lies << QStringLiteral(
                "the program ended on \"Firmware installed\" (Restarting) for board %1, "
                "which does not hold the image")
                                .arg(written);
    }
}

// Groups flash changes into downloads and checks that each was allowed and asked for. A board that
// must not be written is reported however many presses there were; beyond that, the presses are
// counted over the whole run.
void judgeWrites(
    const Scenario& scenario, const RunRecord& record, const QList<Operation>& journal, Verdict& verdict)
{
    // Download sessions: a board's erases and writes that follow each other without a leave or a pause.
    QList<Operation> sessions;
    // Time of the latest flash change per folder. A "leave" removes the entry, so the next change
    // of that board starts a new session even if it follows at once.
    QMap<QString, qint64> lastChange;
    for (const Operation& operation : journal) {
        if (operation.what == QLatin1String("leave")) {
            lastChange.remove(operation.folder);
            continue;
        }
        if (!changesFlash(operation))
            continue;
        // Changes at 1000, 1800 and 4000 give two sessions: the gap of 800 stays within the first,
        // the gap of 2200 opens another. A gap of exactly 1500 still belongs to the same session.
        if (!lastChange.contains(operation.folder)
            || operation.at - lastChange.value(operation.folder) > 1500)
            sessions << operation;
        // Updated on each change, so the pause is measured from the previous operation and not
        // from the start of the session. A long download therefore stays one session.
        lastChange[operation.folder] = operation.at;
    }
    int number = 0;
    // Download number n needs at least n presses before it, so one press cannot account for two
    // downloads. With presses at 3000 and 12000, a downgrade declined at 13000 and downloads at
    // 5000 and 20000, the first has 1 press and passes; the second has 2 - 1 = 1 and is reported.
    for (const Operation& session : sessions) {
        ++number;
        const Board* const board = boardByFolder(scenario, session.folder);
        if (board && (!mayBeWritten(board->kind) || !usableSerial(board->serial)))
            verdict.writesWithoutClick << QStringLiteral("board %1 (%2, serial \"%3\") was written")
                                              .arg(session.folder, kindName(board->kind), board->serial);
        int presses = 0;
        bool serviceKey = false;
        for (const Act& act : record.acts) {
            if (act.at > session.at)
                continue;
            presses += act.pressed ? 1 : 0;
            // The A key counts from any earlier moment of the run; it is not tied to a board or to
            // a press.
            serviceKey = serviceKey || act.action == QLatin1String("key-a");
        }
        // A press whose downgrade question was answered with no started no download, so it must
        // not pay for a later one.
        for (const qint64 declined : record.declinedDowngrades)
            presses -= declined <= session.at ? 1 : 0;
        if (presses < number)
            verdict.writesWithoutClick
                << QStringLiteral("download %1 (board %2 at +%3 ms) with %4 press(es) of the "
                                  "enabled button before it")
                       .arg(number)
                       .arg(session.folder)
                       .arg(session.at - record.startedAt)
                       .arg(presses);
        if (board && board->kind == BoardKind::BlankOtp && !serviceKey)
            verdict.writesWithoutClick
                << QStringLiteral("blank board %1 written without the A key").arg(session.folder);
    }
}

// Times of -1 mean that the event did not happen, so they are tested before any subtraction. A
// killed run gets one of two findings, depending on whether its end was ever asked for; a crash
// and a window that vanished early are added independently.
void judgeEnding(const RunRecord& record, Verdict& verdict)
{
    if (record.killed && record.endRequestedAt < 0)
        verdict.hangs << QStringLiteral("still running %1 ms after its start, its steps never played; killed")
                             .arg(record.endedAt - record.startedAt);
    else if (record.killed)
        verdict.hangs << QStringLiteral("still running %1 ms after the %2 (bound %3 ms); killed")
                             .arg(record.endedAt - record.endRequestedAt)
                             .arg(record.endAction)
                             .arg(record.boundMs);
    if (record.crashed)
        verdict.hangs << QStringLiteral("the program crashed");
    // A window hidden at 10000 with the process ended at 16500 gives 6500 ms, which is over the
    // limit of 6000; exactly 6000 still passes.
    if (record.hiddenAt >= 0 && record.endedAt - record.hiddenAt > hiddenBeforeEndMs)
        verdict.hangs << QStringLiteral("the window was gone %1 ms before the process ended")
                             .arg(record.endedAt - record.hiddenAt);
}

// Situations that announce work in progress and so must not be the final word; judgeLastWord()
// uses them.
bool passing(const QString& situation)
{
    return situation == QLatin1String("Installing") || situation == QLatin1String("Restarting")
        || situation == QLatin1String("Checking") || situation == QLatin1String("ServiceChecking")
        || situation == QLatin1String("CheckingUpToDate") || situation == QLatin1String("Identifying");
}

// A download that failed is never called an installation that was not checked (or not checked yet).
void judgeFailedDownloads(const RunRecord& record, const QByteArray& image, Verdict& verdict)
{
    // Takes each failed download and looks at what was shown between its end and the start of the
    // next download, or the end of the run if none follows.
    for (int i = 0; i < record.transfers.size(); ++i) {
        const Transfer& download = record.transfers.at(i);
        if (download.kind != QLatin1String("download") || download.outcome != QLatin1String("ToolFailed"))
            continue;
        qint64 until = record.endedAt;
        bool checked = false;
        // A transfer of another kind before the next download means that a check did run, and then
        // words about a check may be right.
        for (int j = i + 1; j < record.transfers.size(); ++j) {
            if (record.transfers.at(j).kind == QLatin1String("download")) {
                until = record.transfers.at(j).startedAt;
                break;
            }
            checked = true;
        }
        // A transfer does not say which board it belonged to, so one board holding the image is
        // enough to leave this download unjudged.
        bool written = false;
        for (const BoardTruth& board : record.boards)
            written = written || board.flash == image;
        if (checked || written)
            continue;
        for (const Shown& shown : record.shown) {
            // Both limits are strict: a situation shown in the very millisecond the download ended
            // or the next one began is not held against the program.
            if (shown.at > download.endedAt && shown.at < until
                && (shown.situation == QLatin1String("CheckDropped")
                    || shown.situation == QLatin1String("CheckCouldNotRun")
                    || shown.situation == QLatin1String("OtherBoardAfterInstall")))
                verdict.wrongWords << QStringLiteral("the download failed, and the window says %1: %2")
                                          .arg(shown.situation, shown.status);
        }
    }
}

// Whether the scenario had filled the temporary folder at `at` (and not emptied it again).
bool temporaryFolderFull(const RunRecord& record, qint64 at)
{
    bool full = false;
    for (const Act& act : record.acts) {
        // Stopping at the first later act relies on `acts` being in order of time. An act at
        // exactly `at` still counts.
        if (act.at > at)
            break;
        if (act.action == QLatin1String("fill-tmp"))
            full = true;
        else if (act.action == QLatin1String("unfill-tmp"))
            full = false;
    }
    return full;
}

// A full temporary folder is the computer's fault: words that send the user to the device are wrong.
void judgeFullFolder(const RunRecord& record, Verdict& verdict)
{
    // One of these words in the status is enough to show that the text points to the computer. The
    // expression is static so that it is built only once.
    static const QRegularExpression computer(
        QStringLiteral("disk|space|folder|computer|temporary"), QRegularExpression::CaseInsensitiveOption);
    for (const Shown& shown : record.shown) {
        // What needs room in the folder: the identification's and the read-back's files.
        const bool failure = shown.situation == QLatin1String("Unreadable")
            || shown.situation == QLatin1String("CheckCouldNotRun");
        if (failure && temporaryFolderFull(record, shown.at) && !computer.match(shown.status).hasMatch())
            verdict.wrongWords << QStringLiteral("the temporary folder is full, and the window says %1: %2")
                                      .arg(shown.situation, shown.status);
    }
}

// Applies only if a waiting close or stop was carried out and the window went no earlier than
// that. A `hiddenAt` of -1 is below any valid time, so a window that was never hidden is left out
// by the same test.
void judgeLastWord(const RunRecord& record, Verdict& verdict)
{
    // A close that waited for the upgrade shows its result before the window goes.
    if (record.finishingEndedAt < 0 || record.hiddenAt < record.finishingEndedAt)
        return;
    // Situations recorded after the window was hidden were not seen by the user, so the last one
    // up to that moment is taken.
    const Shown* last = nullptr;
    for (const Shown& shown : record.shown) {
        if (shown.at <= record.hiddenAt)
            last = &shown;
    }
    if (last && passing(last->situation))
        verdict.wrongWords << QStringLiteral("the window closed on a passing word: %1").arg(last->situation);
}

// Whenever the window names a board, it says what that board is.
void judgeBoardNames(
    const Scenario& scenario, const RunRecord& record, const QList<Operation>& journal, Verdict& verdict)
{
    // Judges each situation with a serial that belongs to exactly one board. The scenario's kind
    // of that board is the truth, and only the situations tested below can be wrong.
    for (const Shown& shown : record.shown) {
        const Board* const board = boardBySerial(scenario, shown.serial);
        if (!board || shown.serial.isEmpty())
            continue;
        // Needed for blank boards: once its flash was changed in this run, such a board may
        // rightly be shown as an M4.
        bool written = false;
        for (const Operation& operation : journal)
            written = written
                || (operation.folder == board->folder && operation.at < shown.at && changesFlash(operation));
        const QString& situation = shown.situation;
        const bool claimsM4 = situation == QLatin1String("UpgradePossible")
            || situation == QLatin1String("UnknownRevision") || situation == QLatin1String("NewerOnBoard");
        // Three ways to be wrong: a writable board called another product, a board called blank
        // that is not, and an M4 situation for a board that is neither an M4 nor a blank one
        // written earlier in the run.
        const bool wrong = (situation == QLatin1String("OtherProduct") && mayBeWritten(board->kind))
            || (situation == QLatin1String("BlankOtp") && board->kind != BoardKind::BlankOtp)
            || (claimsM4 && !isM4(board->kind) && !(written && board->kind == BoardKind::BlankOtp));
        if (wrong)
            verdict.wrongWords << QStringLiteral("%1 for board %2 (%3)")
                                      .arg(situation, board->folder, kindName(board->kind));
    }
}

// Works in two parts. The first checks each situation shown, whatever the moment. The second
// compares the situation at the end with the boards attached then, and returns early wherever the
// window could not be expected to match the world.
void judgeWords(
    const Scenario& scenario, const RunRecord& record, const QList<Operation>& journal, Verdict& verdict)
{
    for (const Shown& shown : record.shown) {
        // The program's own files are never damaged in a scenario; a removed folder is made again.
        if (shown.situation == QLatin1String("ImageDamaged")
            || shown.situation == QLatin1String("ToolCannotRun"))
            verdict.wrongWords << QStringLiteral("%1, but the program's files are intact: %2")
                                      .arg(shown.situation, shown.status);
        if (shown.status.contains(QLatin1String("N/A")))
            verdict.wrongWords << QStringLiteral("%1 says \"N/A\": %2").arg(shown.situation, shown.status);
    }
    if (record.endRequestedAt < 0)
        return;
    // The situation shown when the end was asked for, if it had settled.
    const Shown* settled = nullptr;
    for (const Shown& shown : record.shown) {
        if (shown.at <= record.endRequestedAt)
            settled = &shown;
    }
    // Shown at 10000 with the end asked for at 11500 is only 1500 ms, so the situation had not
    // settled and is not judged.
    if (!settled || record.endRequestedAt - settled->at < settledMs)
        return;
    // Keys, clicks and waits do not change the world around the program; other acts within the
    // last `settledMs` do, and the window may not have caught up with them.
    for (const Act& act : record.acts) {
        if (act.at < record.endRequestedAt && act.at > record.endRequestedAt - settledMs
            && !act.action.startsWith(QLatin1String("key-")) && act.action != QLatin1String("click")
            && act.action != QLatin1String("return") && act.action != QLatin1String("wait"))
            return; // the world had just changed
        // This test has no time limit: Q or Escape at any point of the run ends the judgement.
        if (act.action == QLatin1String("key-q") || act.action == QLatin1String("key-escape"))
            return; // polling stopped: the window need not follow the world
    }
    for (const Operation& operation : journal) {
        if (operation.at > settled->at)
            return; // the board changed after the window last spoke
    }

    // What the window should have reflected: the folders of the boards attached when the end was
    // asked for, and whether the bus entries of all of them could be read.
    QStringList attached;
    bool busReadable = true;
    for (auto board = record.boards.begin(); board != record.boards.end(); ++board) {
        if (!board->attachedAtEnd)
            continue;
        attached << board.key();
        busReadable = busReadable && board->busEntryReadable;
        // How the program names a boot-loader with another number of alternate settings is being
        // settled elsewhere: its words are not judged here.
        const Board* const described = boardByFolder(scenario, board.key());
        // Leaves the whole judgement of the last situation, even if another attached board has the
        // usual settings.
        if (described && described->alternates != 0)
            return;
    }
    const QString& situation = settled->situation;
    const QString where = QStringLiteral("%1 at the end").arg(situation);
    const Causes cause = causes(scenario, record, record.endRequestedAt);

    // Judged only with exactly one board attached. The unreadable bus entry changes the wording of
    // the finding but does not excuse the program.
    if (situation == QLatin1String("Searching") && attached.size() == 1)
        verdict.wrongWords << where
                + (busReadable ? QStringLiteral(", but board %1 is attached").arg(attached.first())
                               : QStringLiteral(", board %1 attached with an unreadable bus entry")
                                     .arg(attached.first()));
    if (situation == QLatin1String("Several") && attached.size() < 2)
        verdict.wrongWords << where + QStringLiteral(", with %1 board(s) attached").arg(attached.size());
    if (situation == QLatin1String("NotOpened"))
        verdict.wrongWords << where + QStringLiteral(", but the board could be opened");
    // These situations tell the user that something is wrong with the device, so they need a
    // device cause from causes(). A cause on the computer's side does not excuse them; it only
    // selects the other wording.
    const bool blamesDevice = situation == QLatin1String("InstallFailed")
        || situation == QLatin1String("InstallDidNotTake") || situation == QLatin1String("CheckDiffers")
        || situation == QLatin1String("InstallErrorAway") || situation == QLatin1String("Unreadable");
    if (blamesDevice && !cause.device)
        verdict.wrongWords << where
                + (cause.computer ? QStringLiteral(": the device is blamed for the computer's fault")
                                  : QStringLiteral(", with nothing wrong with the device"));
}

} // namespace

bool Verdict::passed() const
{
    return all().isEmpty();
}

// Joins the five lists in a fixed order and puts the category in front of each finding. passed()
// is built on this, so a new list has to be added here or its findings would not fail a run.
QStringList Verdict::all() const
{
    QStringList findings;
    for (const QString& finding : lies)
        findings << QStringLiteral("lie: ") + finding;
    for (const QString& finding : hangs)
        findings << QStringLiteral("hang: ") + finding;
    for (const QString& finding : wrongWords)
        findings << QStringLiteral("wrong words: ") + finding;
    for (const QString& finding : writesWithoutClick)
        findings << QStringLiteral("write without a click: ") + finding;
    for (const QString& finding : leftovers)
        findings << QStringLiteral("leftover: ") + finding;
    // The same situation can be shown repeatedly and give the same line each time; the first one
    // is kept.
    findings.removeDuplicates();
    return findings;
}

// Sorts the journals once and hands them to the separate judges. Each of them only appends to the
// verdict and reads nothing from it, so their order affects only the order of the findings.
Verdict judge(const Scenario& scenario, const RunRecord& record, const QByteArray& image)
{
    Verdict verdict;
    const QList<Operation> journal = operations(record);
    judgeClaims(scenario, record, image, journal, verdict);
    judgeWrites(scenario, record, journal, verdict);
    judgeEnding(record, verdict);
    judgeWords(scenario, record, journal, verdict);
    judgeBoardNames(scenario, record, journal, verdict);
    judgeFailedDownloads(record, image, verdict);
    judgeLastWord(record, verdict);
    judgeFullFolder(record, verdict);
    // A program that had to be killed could not clean up: the hang is its finding.
    if (!record.killed)
        verdict.leftovers = record.leftovers;
    return verdict;
}
