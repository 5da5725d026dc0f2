// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scenario.h"

#include "CampaignRandom.h"

#include <QRegularExpression>

namespace campaign {

namespace {

// Draws a random scenario from a seed: two boards with their serials, kinds and faults, and a list
// of timed steps that disturb the run, press the button and finally end the program. The main
// board is drawn first, because the trigger for the user's press depends on the situation that
// board should lead to. Events at an early moment go before the user's steps and the others after
// them. The steps can be written as text and parsed again, which works only while triggers and
// actions contain no spaces.
constexpr quint32 flashBase = 0x08000000;
constexpr int transferBlock = 2048;
// Blocks of the embedded demo image that a vanish may hit (the first one is read at identification).
constexpr int imageBlocks = 20;

QString hexDigits(CampaignRandom& random, int count, bool upper = true)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::number(random.below(16), 16);
    return upper ? text.toUpper() : text;
}

// The weights add up to 88, not 100, so the first form comes up in 50 of 88 draws. The last two
// forms, one with letters outside the hexadecimal range and one empty, are those usableSerial()
// rejects.
QString makeSerial(CampaignRandom& random)
{
    switch (random.weighted({ 50, 10, 10, 8, 6, 4 })) {
    case 0:
        return QStringLiteral("3276365D") + hexDigits(random, 4);
    case 1:
        return QStringLiteral("2063365b") + hexDigits(random, 4, false);
    case 2:
        return hexDigits(random, 24);
    case 3:
        return hexDigits(random, 4);
    case 4:
        return QStringLiteral("SN-%1").arg(random.between(1000, 9999)); // not hexadecimal
    default:
        return QString(); // no serial at all
    }
}

// The drawn index is cast straight to the enumeration, so each weight belongs to the enumerator
// with that value. Adding or reordering kinds means changing this list as well.
BoardKind drawKind(CampaignRandom& random)
{
    return BoardKind(random.weighted({ 40, 10, 8, 8, 8, 8, 10, 8 }));
}

Board drawBoard(CampaignRandom& random, const QString& folder)
{
    Board board;
    board.folder = folder;
    board.serial = makeSerial(random);
    board.kind = drawKind(random);
    // About one board in twelve gets a full minute instead of at most 2.5 seconds.
    board.reappearMs = random.chance(8) ? 60000 : random.between(300, 2500);
    // A value other than 0 also makes judgeWords() skip the situation at the end while this board
    // is attached.
    if (random.chance(6))
        board.alternates = random.chance(50) ? 3 : 5;
    if (random.chance(60))
        board.faults << QStringLiteral("slow-write %1").arg(random.between(20, 100));
    if (random.chance(50))
        board.faults << QStringLiteral("slow-read %1").arg(random.between(10, 50));
    // A fault of the board itself, for its download or its check.
    if (random.chance(15)) {
        // Block 0 is left out, so the address lies in blocks 1 to 19. Block 3 gives 3 * 2048 =
        // 0x1800 and so " 0x8001800"; the leading space separates it from the fault's name.
        const QString address = QStringLiteral(" 0x%1").arg(
            flashBase + quint32(random.between(1, imageBlocks - 1)) * transferBlock, 0, 16);
        board.faults << random.pick(
            QStringList { QStringLiteral("fail-write") + address, QStringLiteral("skip-erase"),
                QStringLiteral("corrupt-read") + address, QStringLiteral("leave-status") });
    }
    // This fault does not start with "slow-", so causes() counts it as a device fault, and the
    // window may say that such a board is unreadable.
    if (board.kind == BoardKind::Unreadable)
        board.faults << QStringLiteral("read-error 0x1FFF7800");
    return board;
}

// What the window should show for a board alone, once it is read.
QString expectedSituation(const Board& board)
{
    // Comes before the kind: with an unusable serial, any board is expected to show this, even one
    // that could be upgraded.
    if (!usableSerial(board.serial))
        return QStringLiteral("UnusableSerial");
    switch (board.kind) {
    case BoardKind::M4Older:
        return QStringLiteral("UpgradePossible");
    case BoardKind::M4Equal:
        return QStringLiteral("AlreadyUpToDate");
    case BoardKind::M4Newer:
        return QStringLiteral("NewerOnBoard");
    case BoardKind::M4UnknownFirmware:
        return QStringLiteral("UnknownRevision");
    case BoardKind::OtherProduct:
    case BoardKind::UnknownProduct:
        return QStringLiteral("OtherProduct");
    case BoardKind::BlankOtp:
        return QStringLiteral("BlankOtp");
    case BoardKind::Unreadable:
        return QStringLiteral("Unreadable");
    }
    return {};
}

// Only the digits are put in upper case, so the prefix stays "0x". Block 3 gives "vanish
// 0x8001800".
QString vanishAt(CampaignRandom& random)
{
    const quint32 address = flashBase + quint32(random.between(1, imageBlocks - 1)) * transferBlock;
    return QStringLiteral("vanish 0x") + QString::number(address, 16).toUpper();
}

// The order matters: generateScenario() picks the ending by index with weights in the same order.
// endsProgram() tests against the same list.
const QStringList endActions = { "close", "sigterm", "sigint", "sighup" };

// Appends steps to a scenario it only refers to, so the scenario has to outlive it. Steps keep the
// order of the calls, which matters for the trigger "after", since it names no situation or
// progress of its own.
class Builder
{
public:
    explicit Builder(Scenario& scenario)
        : m_scenario(scenario)
    {
    }
    void add(const QString& trigger, int delayMs, const QString& action, const QString& argument = {})
    {
        m_scenario.steps << Step { trigger, delayMs, action, argument };
    }

private:
    Scenario& m_scenario;
};

// The order is used by casts in generateScenario(): five weights pick any of these, and the
// numbers 2 to 4 stand for Download, Restart and ReadBack.
enum class Moment { Listing, Identifying, Download, Restart, ReadBack };

// For the two transfers the trigger carries a progress figure from 0 to 95, such as "download:40".
// The other moments need no random number.
QString momentTrigger(CampaignRandom& random, Moment moment)
{
    switch (moment) {
    case Moment::Listing:
        return QStringLiteral("start");
    case Moment::Identifying:
        return QStringLiteral("identifying");
    case Moment::Download:
        return QStringLiteral("download:%1").arg(random.between(0, 95));
    case Moment::Restart:
        return QStringLiteral("shows:Restarting");
    case Moment::ReadBack:
        return QStringLiteral("readback:%1").arg(random.between(0, 95));
    }
    return QStringLiteral("after");
}

// One thing that happens at `moment`: to the board, the bus, the computer, or by the user.
void addEvent(CampaignRandom& random, Builder& steps, Moment moment, const Board& main, const Board& spare)
{
    // Drawn once and used for the first step of the event; the steps that follow it use "after"
    // and a delay of their own.
    const QString trigger = momentTrigger(random, moment);
    // During a transfer the moment is its progress figure: the delay after it is short.
    const int delay = moment == Moment::Listing                      ? random.between(0, 1500)
        : (moment == Moment::Download || moment == Moment::ReadBack) ? random.between(0, 60)
                                                                     : random.between(0, 300);
    // In 40 of 100 cases the event is something the user or the system does to the program, and
    // the function ends there. Otherwise one of the disturbances below is chosen.
    if (random.chance(40)) {
        // pick() returns a reference into the temporary list, so the text has to be copied into
        // `key` before that list is gone.
        const QString key = random.pick(QStringList { "close", "key-q", "key-escape", "key-r", "key-a",
            "click", "return", "sigint", "sigterm", "sighup" });
        steps.add(trigger, delay, key);
        // After stopping with Q or Escape, R follows in 60 of 100 cases.
        if ((key == "key-q" || key == "key-escape") && random.chance(60))
            steps.add(QStringLiteral("after"), random.between(500, 3000), QStringLiteral("key-r"));
        return;
    }
    // The weights add up to 104, and each position matches the case with that number; the eighth,
    // index 7, falls to `default`.
    switch (random.weighted({ 25, 12, 10, 15, 12, 10, 10, 10 })) {
    case 0: // the cable is pulled, and perhaps put back
        steps.add(trigger, delay, QStringLiteral("unplug"), main.folder);
        if (random.chance(50))
            steps.add(
                QStringLiteral("after"), random.between(300, 4000), QStringLiteral("replug"), main.folder);
        break;
    case 1: // another board in its place
        steps.add(trigger, delay, QStringLiteral("unplug"), main.folder);
        steps.add(QStringLiteral("after"), random.between(0, 1500), QStringLiteral("replug"), spare.folder);
        break;
    case 2: // a second board joins
        steps.add(trigger, delay, QStringLiteral("replug"), spare.folder);
        if (random.chance(50))
            steps.add(
                QStringLiteral("after"), random.between(500, 3000), QStringLiteral("unplug"), spare.folder);
        break;
    case 3: // power loss: the board drops off the bus
        // During a transfer the address in the fault decides when the board vanishes, so the step
        // itself needs no delay. At other moments there may be no transfer to reach that address,
        // and the board is unplugged instead.
        if (moment == Moment::ReadBack || moment == Moment::Download)
            steps.add(trigger, 0, QStringLiteral("fault"), main.folder + ' ' + vanishAt(random));
        else
            steps.add(trigger, delay, QStringLiteral("unplug"), main.folder);
        if (random.chance(40))
            steps.add(
                QStringLiteral("after"), random.between(1000, 4000), QStringLiteral("replug"), main.folder);
        break;
    case 4: { // a tool run that hangs, or one that crawls
        // An upload that hangs suits identification, restart and read-back. Listing gets a hanging
        // list, and a download is slowed down instead of stopped.
        QString fault = QStringLiteral("hang upload");
        if (moment == Moment::Listing)
            fault = QStringLiteral("hang list");
        else if (moment == Moment::Download)
            fault = QStringLiteral("slow-write %1").arg(random.between(200, 600));
        steps.add(trigger, delay, QStringLiteral("fault"), main.folder + ' ' + fault);
        // The fault is lifted by the first word of its text, so "hang upload" is removed as "hang"
        // and "slow-write 300" as "slow-write".
        steps.add(QStringLiteral("after"), random.between(1000, 7000), QStringLiteral("unfault"),
            main.folder + ' ' + fault.section(' ', 0, 0));
        break;
    }
    case 5: // a temp cleaner removes the working folder
        steps.add(trigger, delay, QStringLiteral("rm-workdir"));
        break;
    case 6: // the temporary folder runs full
        steps.add(trigger, delay, QStringLiteral("fill-tmp"));
        if (random.chance(50))
            steps.add(QStringLiteral("after"), random.between(500, 5000), QStringLiteral("unfill-tmp"));
        break;
    default: // the bus entry cannot be read
        steps.add(trigger, delay, QStringLiteral("bus-unreadable"),
            main.folder + (random.chance(50) ? QStringLiteral(" dir") : QStringLiteral(" link")));
        break;
    }
}

} // namespace

QString kindName(BoardKind kind)
{
    switch (kind) {
    case BoardKind::M4Older:
        return QStringLiteral("m4-older");
    case BoardKind::M4Equal:
        return QStringLiteral("m4-equal");
    case BoardKind::M4Newer:
        return QStringLiteral("m4-newer");
    case BoardKind::M4UnknownFirmware:
        return QStringLiteral("m4-unknown-firmware");
    case BoardKind::OtherProduct:
        return QStringLiteral("other-product");
    case BoardKind::UnknownProduct:
        return QStringLiteral("unknown-product");
    case BoardKind::BlankOtp:
        return QStringLiteral("blank-otp");
    case BoardKind::Unreadable:
        return QStringLiteral("unreadable");
    }
    return {};
}

// Needs at least one character and only hexadecimal digits in either case: "2063365b12af" passes,
// "SN-1234" and an empty serial do not. judgeWrites() uses the same rule to decide which boards
// must not be written.
bool usableSerial(const QString& serial)
{
    static const QRegularExpression hexadecimal(QStringLiteral("^[0-9A-Fa-f]+$"));
    return hexadecimal.match(serial).hasMatch();
}

bool endsProgram(const QString& action)
{
    return endActions.contains(action);
}

Scenario generateScenario(quint64 seed)
{
    Scenario scenario;
    scenario.seed = seed;
    CampaignRandom random(seed);
    Builder steps(scenario);

    Board main = drawBoard(random, QStringLiteral("b1"));
    Board spare = drawBoard(random, QStringLiteral("b2"));
    // Equal serials, which can also mean two empty ones, are kept equal in half of the cases, so
    // that two boards nobody can tell apart do occur. In 5 of 100 other cases the spare's serial
    // is drawn anew or made equal in the same way.
    if (spare.serial == main.serial || random.chance(5))
        spare.serial = random.chance(50) ? main.serial : QStringLiteral("2063365B") + hexDigits(random, 4);
    // 0 means no board at the start, 1 only the main one and 2 both.
    const int attached = random.weighted({ 8, 80, 12 });
    main.attachedAtStart = attached >= 1;
    spare.attachedAtStart = attached == 2;
    scenario.boards = { main, spare };
    scenario.confirmDowngrade = random.chance(50);

    // Without a board at the start, the main one is plugged in shortly after, so that the later
    // steps have something to act on.
    if (attached == 0)
        steps.add(QStringLiteral("start"), random.between(300, 2000), QStringLiteral("replug"), main.folder);
    // With two boards the window is expected to show "Several"; taking the spare away leaves the
    // main board for the rest of the scenario.
    if (attached == 2)
        steps.add(QStringLiteral("shows:Several"), random.between(200, 1500), QStringLiteral("unplug"),
            spare.folder);

    const Moment moment = Moment(random.weighted({ 10, 15, 30, 20, 25 }));
    // A transfer slow enough for something to happen in its middle.
    const QString slow
        = moment == Moment::Download ? QStringLiteral("slow-write") : QStringLiteral("slow-read");
    // A slow fault that drawBoard() already gave the board is kept, so there are never two of the
    // same name from here.
    if ((moment == Moment::Download || moment == Moment::ReadBack) && main.faults.filter(slow).isEmpty())
        main.faults << QStringLiteral("%1 %2").arg(slow).arg(random.between(30, 80));
    // `scenario.boards` got a copy of `main` earlier. Without this assignment the fault added
    // above would not reach the scenario.
    scenario.boards.first() = main;
    const bool early = moment == Moment::Listing || moment == Moment::Identifying;
    if (early)
        addEvent(random, steps, moment, main, spare);

    // The user acts once the window shows the board; sometimes never, sometimes too early.
    const QString shown = expectedSituation(main);
    // Plan 0 presses once the expected situation shows, plan 1 never presses, and plan 2 presses
    // right after the start and then again as in plan 0.
    const int userPlan = random.weighted({ 80, 10, 10 });
    if (userPlan == 2)
        steps.add(QStringLiteral("start"), random.between(0, 1000), random.chance(50) ? "click" : "return");
    if (userPlan != 1) {
        // In the other 30 of 100 cases the press comes without the A key, and judgeWrites()
        // reports any download that still reaches the blank board.
        if (main.kind == BoardKind::BlankOtp && random.chance(70))
            steps.add(QStringLiteral("shows:") + shown, random.between(100, 800), QStringLiteral("key-a"));
        steps.add(QStringLiteral("shows:") + shown, random.between(100, 1200),
            random.chance(70) ? QStringLiteral("click") : QStringLiteral("return"));
    }
    if (!early)
        addEvent(random, steps, moment, main, spare);
    if (random.chance(25)) // a second event, at any moment after the first
        addEvent(random, steps, Moment(random.between(2, 4)), main, spare);

    steps.add(QStringLiteral("quiet:2500"), 0, QStringLiteral("wait"));
    if (random.chance(40)) {
        // Another try after a failure the window offers to retry.
        steps.add(QStringLiteral("if-shows:InstallFailed,InstallDidNotTake,CheckDiffers,CheckCouldNotRun"),
            random.between(200, 1000), random.chance(50) ? "click" : "return");
        steps.add(QStringLiteral("quiet:2500"), 0, QStringLiteral("wait"));
    }

    // The end: the window closed, a signal, or Q first.
    const int end = random.weighted({ 55, 12, 12, 8, 8, 5 });
    // Draws 0 to 3 are indices into `endActions`. With 4 or 5, Q or Escape comes first and the
    // window is then closed as usual.
    if (end == 4 || end == 5)
        steps.add(QStringLiteral("after"), random.between(0, 500), end == 4 ? "key-q" : "key-escape");
    const QString ending = end < 4 ? endActions.at(end) : QStringLiteral("close");
    steps.add(QStringLiteral("after"), random.between(0, 1000), ending);
    // A signal that arrives while the program may already be ending.
    if (random.chance(20))
        steps.add(QStringLiteral("after"), random.between(100, 4000),
            random.pick(QStringList { "sigterm", "sigint", "sighup" }));
    return scenario;
}

// Writes one line per step, such as "step download:40 20 fault b1 slow-write 300", in the form
// parseSteps() reads. Only the argument may contain spaces, because it is the last field.
QString Scenario::stepsText() const
{
    QString text = QStringLiteral("downgrade %1\n").arg(confirmDowngrade ? "yes" : "no");
    for (const Step& step : steps) {
        text += QStringLiteral("step %1 %2 %3").arg(step.trigger).arg(step.delayMs).arg(step.action);
        if (!step.argument.isEmpty())
            text += ' ' + step.argument;
        text += '\n';
    }
    return text;
}

// A text for people to read, not for parsing. The clauses about alternate settings and faults are
// left out when there is nothing to tell.
QString Scenario::describe() const
{
    QString text;
    for (const Board& board : boards) {
        text += QStringLiteral("  board %1: %2, serial \"%3\", %4, back after %5 ms%6%7\n")
                    .arg(board.folder, kindName(board.kind), board.serial,
                        board.attachedAtStart ? QStringLiteral("attached") : QStringLiteral("not attached"))
                    .arg(board.reappearMs)
                    .arg(board.alternates ? QStringLiteral(", %1 alternate settings").arg(board.alternates)
                                          : QString())
                    .arg(board.faults.isEmpty() ? QString()
                                                : ", faults: " + board.faults.join(QStringLiteral("; ")));
    }
    text += QStringLiteral("  downgrade question answered %1\n").arg(confirmDowngrade ? "yes" : "no");
    int number = 0;
    for (const Step& step : steps) {
        text += QStringLiteral("  step %1: on %2, after %3 ms: %4 %5\n")
                    .arg(++number)
                    .arg(step.trigger)
                    .arg(step.delayMs)
                    .arg(step.action, step.argument);
    }
    return text;
}

// Reads the text of stepsText(). `confirmDowngrade` is written only when a "downgrade" line is
// present, so the caller has to set it beforehand, and it must not be null if there is such a
// line. Lines of another form are skipped.
QList<Step> parseSteps(const QString& text, bool* confirmDowngrade)
{
    QList<Step> steps;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        if (words.size() >= 2 && words.first() == QLatin1String("downgrade"))
            *confirmDowngrade = words.at(1) == QLatin1String("yes");
        // A step without an argument has exactly four words, so four is the minimum; `mid(4)` then
        // gives an empty argument. Further words are joined again with single spaces, which
        // restores "b1 slow-write 300".
        if (words.size() < 4 || words.first() != QLatin1String("step"))
            continue;
        steps << Step { words.at(1), words.at(2).toInt(), words.at(3), words.mid(4).join(' ') };
    }
    return steps;
}

} // namespace campaign
