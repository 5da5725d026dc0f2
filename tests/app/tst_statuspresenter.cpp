// SPDX-License-Identifier: GPL-3.0-or-later
// Which situation the window shows for which facts, and what each situation shows: without a window.
#include "TestPaths.h"
#include "app/AppGlobals.h"
#include "app/StatusPresenter.h"
#include "resources/EmbeddedResources.h"

#include <QFile>
#include <QMetaEnum>
#include <QTextDocumentFragment>
#include <QtTest>

namespace {

using Facts = StatusPresenter::Facts;
using Situation = StatusPresenter::Situation;
using Phase = SM_B::Phase;
using WorkerStatus::CheckOutcome;
using WorkerStatus::DownloadOutcome;

// The facts after a download of board "A" that ended with `outcome`.
Facts afterDownload(DownloadOutcome outcome, Phase phase)
{
    Facts f;
    f.phase = phase;
    f.upgrade.download = outcome;
    f.upgrade.downloadRan = true;
    f.upgrade.awaitedSerial = QStringLiteral("A");
    return f;
}

// The written board "A" judged again after its download.
Facts writtenBack(DownloadOutcome outcome, Phase phase)
{
    Facts f = afterDownload(outcome, phase);
    f.upgrade.awaitedSerial.clear();
    f.upgrade.writtenBoardBack = true;
    return f;
}

template<typename Change>
Facts with(Facts f, Change change)
{
    change(f);
    return f;
}

QList<Situation> allSituations()
{
    QList<Situation> all;
    const QMetaEnum meta = QMetaEnum::fromType<Situation>();
    for (int i = 0; i < meta.keyCount(); ++i)
        all << Situation(meta.value(i));
    return all;
}

} // namespace

Q_DECLARE_METATYPE(Facts)
Q_DECLARE_METATYPE(Platform)

class TestStatusPresenter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initEmbeddedResources();
        appSettings.gui = GuiSettings(":resources/settings_GUI.json");
        appSettings.productType = 36;
        appSettings.revisionText = "2.1.0";
    }

    // The precedence of the facts, row by row: each row differs from a simpler one by one fact.
    void derive_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<Situation>("situation");

        const Facts none;
        QTest::newRow("nothing attached") << none << Situation::Searching;
        QTest::newRow("a board being read")
            << with(none, [](Facts& f) { f.identifying = true; }) << Situation::Identifying;
        QTest::newRow("a board that could not be read")
            << with(none, [](Facts& f) { f.unreadable = true; }) << Situation::Unreadable;
        QTest::newRow("several boot-loaders")
            << with(none, [](Facts& f) { f.listing = WorkerStatus::SeveralBootloaders; })
            << Situation::Several;
        QTest::newRow("one that may not be opened")
            << with(none, [](Facts& f) { f.listing = WorkerStatus::BootloaderNotOpened; })
            << Situation::NotOpened;
        QTest::newRow("a serial that pins nothing")
            << with(none, [](Facts& f) { f.listing = WorkerStatus::UnusableSerial; })
            << Situation::UnusableSerial;
        QTest::newRow("a boot-loader of another kind")
            << with(none, [](Facts& f) { f.listing = WorkerStatus::UnexpectedBootloader; })
            << Situation::UnexpectedBootloader;
        // Its listing outranks what follows a download: the board in view is not the one awaited.
        QTest::newRow("a boot-loader of another kind while the written board restarts")
            << with(afterDownload(DownloadOutcome::Succeeded, Phase::NoDevice),
                   [](Facts& f) { f.listing = WorkerStatus::UnexpectedBootloader; })
            << Situation::UnexpectedBootloader;
        // What the program itself cannot do outranks every device.
        QTest::newRow("tool cannot run, two boot-loaders") << with(none, [](Facts& f) {
            f.toolCannotRun = true;
            f.listing = WorkerStatus::SeveralBootloaders;
        }) << Situation::ToolCannotRun;
        // The working directory is lost and cannot be made again: no cable can help.
        QTest::newRow("tool no longer available")
            << with(none, [](Facts& f) { f.listing = WorkerStatus::ToolUnavailable; })
            << Situation::ToolCannotRun;
        QTest::newRow("polling stopped during a check") << with(none, [](Facts& f) {
            f.pollingStopped = true;
            f.phase = Phase::Verifying;
        }) << Situation::PollingStopped;
        QTest::newRow("image damaged, board ready") << with(none, [](Facts& f) {
            f.imageDamaged = true;
            f.phase = Phase::UpgradePossible;
        }) << Situation::ImageDamaged;

        QTest::newRow("older revision") << with(none, [](Facts& f) {
            f.phase = Phase::UpgradePossible;
            f.revision = "2.0.0";
            f.order = RevisionOrder::Older;
        }) << Situation::UpgradePossible;
        QTest::newRow("unknown revision")
            << with(none, [](Facts& f) { f.phase = Phase::UpgradePossible; }) << Situation::UnknownRevision;
        QTest::newRow("newer revision") << with(none, [](Facts& f) {
            f.phase = Phase::UpgradePossible;
            f.revision = "3.0.0";
            f.order = RevisionOrder::Newer;
        }) << Situation::NewerOnBoard;
        QTest::newRow("another product")
            << with(none, [](Facts& f) { f.phase = Phase::OtherProduct; }) << Situation::OtherProduct;
        QTest::newRow("blank board") << with(none, [](Facts& f) { f.phase = Phase::BlankOtp; })
                                     << Situation::BlankOtp;

        QTest::newRow("install clicked")
            << with(none, [](Facts& f) { f.phase = Phase::Installing; }) << Situation::Installing;
        QTest::newRow("download written, flow not told yet")
            << afterDownload(DownloadOutcome::Succeeded, Phase::Installing) << Situation::Restarting;
        QTest::newRow("download failed, flow not told yet")
            << afterDownload(DownloadOutcome::ToolFailed, Phase::Installing) << Situation::InstallErrorAway;
        QTest::newRow("board restarting")
            << afterDownload(DownloadOutcome::Succeeded, Phase::NoDevice) << Situation::Restarting;
        QTest::newRow("board overdue") << with(afterDownload(DownloadOutcome::Succeeded, Phase::NoDevice),
            [](Facts& f) { f.restartOverdue = true; })
                                       << Situation::RestartOverdue;
        QTest::newRow("download failed, board away")
            << afterDownload(DownloadOutcome::ToolFailed, Phase::NoDevice) << Situation::InstallErrorAway;
        QTest::newRow("another board is being read while the written one is awaited") << with(
            afterDownload(DownloadOutcome::Succeeded, Phase::NoDevice),
            [](Facts& f) { f.identifying = true; }) << Situation::Restarting;
        QTest::newRow("download failed, board back")
            << writtenBack(DownloadOutcome::ToolFailed, Phase::UpgradePossible) << Situation::InstallFailed;
        QTest::newRow("download exit 0, old revision back") << writtenBack(DownloadOutcome::Succeeded,
            Phase::UpgradePossible) << Situation::InstallDidNotTake;
        QTest::newRow("written board checked")
            << writtenBack(DownloadOutcome::Succeeded, Phase::Verifying) << Situation::Checking;
        QTest::newRow("written board matches")
            << writtenBack(DownloadOutcome::Succeeded, Phase::Matches) << Situation::Done;
        QTest::newRow("written blank board checked") << with(
            writtenBack(DownloadOutcome::Succeeded, Phase::Verifying), [](Facts& f) { f.blank = true; })
                                                     << Situation::ServiceChecking;
        QTest::newRow("written blank board matches")
            << with(writtenBack(DownloadOutcome::Succeeded, Phase::Matches), [](Facts& f) { f.blank = true; })
            << Situation::ServiceDone;
        // Never "Done." for a board that was not written in this upgrade.
        QTest::newRow("board already current, checked")
            << with(none, [](Facts& f) { f.phase = Phase::Verifying; }) << Situation::CheckingUpToDate;
        QTest::newRow("board already current, matches")
            << with(none, [](Facts& f) { f.phase = Phase::Matches; }) << Situation::AlreadyUpToDate;
        QTest::newRow("another board matches while the written one is unchecked") << with(
            afterDownload(DownloadOutcome::Succeeded, Phase::Matches),
            [](Facts& f) { f.upgrade.otherBoardInstead = true; }) << Situation::OtherBoardAfterInstall;
        QTest::newRow("check differs") << with(writtenBack(DownloadOutcome::Succeeded, Phase::Differs),
            [](Facts& f) { f.check = CheckOutcome::Differs; })
                                       << Situation::CheckDiffers;
        QTest::newRow("check could not run") << with(writtenBack(DownloadOutcome::Succeeded, Phase::Differs),
            [](Facts& f) { f.check = CheckOutcome::CouldNotRun; })
                                             << Situation::CheckCouldNotRun;
        QTest::newRow("check dropped") << with(writtenBack(DownloadOutcome::Succeeded, Phase::Differs),
            [](Facts& f) { f.check = CheckOutcome::Dropped; })
                                       << Situation::CheckDropped;
        QTest::newRow("check dropped, board gone")
            << with(afterDownload(DownloadOutcome::Succeeded, Phase::NoDevice),
                   [](Facts& f) { f.check = CheckOutcome::Dropped; })
            << Situation::CheckDropped;
        // A board whose download failed stays failed until it is back: another board in its place, or
        // a check of it that could not be finished, never turns it into an unchecked installation.
        QTest::newRow("another board while the failed one is awaited") << with(
            afterDownload(DownloadOutcome::ToolFailed, Phase::UpgradePossible),
            [](Facts& f) { f.upgrade.otherBoardInstead = true; }) << Situation::OtherBoardAfterFailedInstall;
        QTest::newRow("failed board back with the new version is checked") << writtenBack(
            DownloadOutcome::ToolFailed, Phase::Verifying) << Situation::CheckingAfterFailedInstall;
        QTest::newRow("failed board's check could not run, board gone") << with(
            afterDownload(DownloadOutcome::ToolFailed, Phase::NoDevice),
            [](Facts& f) { f.check = CheckOutcome::CouldNotRun; }) << Situation::InstallErrorAway;
        QTest::newRow("failed board's check dropped")
            << with(writtenBack(DownloadOutcome::ToolFailed, Phase::Differs),
                   [](Facts& f) { f.check = CheckOutcome::Dropped; })
            << Situation::InstallErrorAway;
        QTest::newRow("failed board back, read back equal")
            << writtenBack(DownloadOutcome::ToolFailed, Phase::Matches) << Situation::Done;
        // The computer cannot keep what is read: no board or new installation can help.
        QTest::newRow("read-back had no room")
            << with(writtenBack(DownloadOutcome::Succeeded, Phase::Differs),
                   [](Facts& f) { f.check = CheckOutcome::NoRoom; })
            << Situation::DiskFull;
        QTest::newRow("disk full, written board gone") << with(
            afterDownload(DownloadOutcome::Succeeded, Phase::NoDevice), [](Facts& f) {
                f.check = CheckOutcome::NoRoom;
                f.diskFull = true;
            }) << Situation::DiskFull;
        QTest::newRow("written board read again after the disk was full") << with(
            afterDownload(DownloadOutcome::Succeeded, Phase::NoDevice), [](Facts& f) {
                f.check = CheckOutcome::NoRoom;
                f.identifying = true;
            }) << Situation::Identifying;
        QTest::newRow("identification had no room") << with(none, [](Facts& f) {
            f.diskFull = true;
            f.unreadable = true;
        }) << Situation::DiskFull;
        // The window closes without the written board: the last word says how to check it later.
        QTest::newRow("closing, written board not back")
            << with(afterDownload(DownloadOutcome::Succeeded, Phase::NoDevice),
                   [](Facts& f) { f.closingWithoutReturn = true; })
            << Situation::ClosingUnchecked;
        QTest::newRow("closing, failed board not back")
            << with(afterDownload(DownloadOutcome::ToolFailed, Phase::NoDevice),
                   [](Facts& f) { f.closingWithoutReturn = true; })
            << Situation::ClosingAfterInstallError;
        QTest::newRow("closing after the written board was checked") << with(
            writtenBack(DownloadOutcome::Succeeded, Phase::Matches),
            [](Facts& f) { f.closingWithoutReturn = true; }) << Situation::Done;
    }

    void derive()
    {
        QFETCH(Facts, facts);
        QFETCH(Situation, situation);
        QCOMPARE(StatusPresenter::derive(facts), situation);
    }

    // What every situation shows: words for the user without the program's jargon, a bar that looks
    // like what it means, and a button that is on only where a click acts.
    void everySituationIsPresented_data()
    {
        QTest::addColumn<Situation>("situation");
        for (const Situation s : allSituations())
            QTest::newRow(QMetaEnum::fromType<Situation>().valueToKey(int(s))) << s;
    }

    void everySituationIsPresented()
    {
        QFETCH(Situation, situation);
        const StatusPresenter::Presentation shown = StatusPresenter::present(situation);
        const QString words = QTextDocumentFragment::fromHtml(shown.status).toPlainText();
        QVERIFY2(!words.trimmed().isEmpty(), "no status text");
        for (const char* jargon : { "FW", "OTP", "Uploading" }) {
            QVERIFY2(!words.contains(QLatin1String(jargon)), qPrintable(words));
            QVERIFY2(!shown.barText.contains(QLatin1String(jargon)), qPrintable(shown.barText));
        }
        const bool done = situation == Situation::Done || situation == Situation::ServiceDone;
        QCOMPARE(
            shown.fill != StatusPresenter::BarFill::None && shown.look == ProgressBar::Look::Success, done);
        QCOMPARE(shown.barText == StatusPresenter::doneBarText, done);
        // A bar that names what to do next lets the click (or key) through to an enabled button; it
        // names the deed, not the mouse.
        const bool invitesClick = shown.barText.endsWith(QStringLiteral(" – Install again"))
            || shown.barText.endsWith(QStringLiteral(" – Check again"));
        QCOMPARE(shown.clickThrough, invitesClick);
        for (const QString& words : { words, shown.barText })
            QVERIFY2(!words.contains(QLatin1String("click"), Qt::CaseInsensitive), qPrintable(words));
        if (invitesClick) {
            QCOMPARE(shown.button, StatusPresenter::Button::Enabled);
            QCOMPARE(shown.look, ProgressBar::Look::Failure);
        }
        // While something runs on the board, the user is told not to disconnect it.
        const bool barShown = shown.fill != StatusPresenter::BarFill::None;
        if ((barShown && shown.look == ProgressBar::Look::Busy) || situation == Situation::Restarting)
            QVERIFY2(words.contains(QLatin1String("not disconnect")) || words.contains("do not close"),
                qPrintable(words));
        // A bar in view always has words of its own.
        if (barShown)
            QVERIFY(!shown.barText.trimmed().isEmpty());
    }

    // A boot-loader that may not be opened: on Linux the words name the package's udev rule and nothing is
    // clicked; on Windows the bar over the enabled button offers the USB driver, as the words say.
    void notOpenedOffersTheUsbDriverOnWindows_data()
    {
        QTest::addColumn<Platform>("platform");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("offered");
        QTest::newRow("Linux") << Platform::Linux << "udev rule" << false;
        QTest::newRow("Windows") << Platform::windows << "Choose “Install the USB driver”" << true;
    }

    void notOpenedOffersTheUsbDriverOnWindows()
    {
        QFETCH(Platform, platform);
        QFETCH(QString, named);
        QFETCH(bool, offered);
        const StatusPresenter::Presentation shown = StatusPresenter::present(Situation::NotOpened, platform);
        const QString words = QTextDocumentFragment::fromHtml(shown.status).toPlainText();
        QVERIFY2(words.contains(named), qPrintable(words));
        QCOMPARE(shown.button == StatusPresenter::Button::Enabled, offered);
        QCOMPARE(shown.clickThrough, offered);
        QCOMPARE(shown.barText == StatusPresenter::usbDriverBarText, offered);
        QCOMPARE(shown.fill != StatusPresenter::BarFill::None, offered);
    }

    // Whether the device may be unplugged now, said wherever something went wrong, and true: nothing
    // runs on a board that may be unplugged; a board whose flash was left incomplete may be unplugged
    // but needs installing again; while something runs on it, never.
    void saysWhetherUnpluggingIsSafe_data()
    {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<QString>("words"); // as the status line says it
        const QString safe = QStringLiteral("You may unplug it.");
        const QString incomplete = QStringLiteral("You may unplug it, but it needs installing again.");
        const QString notNow = QStringLiteral("not disconnect");
        // Nothing was read or written: the instruction is to unplug it.
        QTest::newRow("Unreadable") << Situation::Unreadable << "Unplug it and start it";
        QTest::newRow("NotOpened") << Situation::NotOpened << "then re-plug the device.";
        QTest::newRow("Several") << Situation::Several << "Unplug all but the one";
        QTest::newRow("UnusableSerial") << Situation::UnusableSerial << "Unplug it.";
        QTest::newRow("UnexpectedBootloader") << Situation::UnexpectedBootloader << "Unplug it;";
        QTest::newRow("ImageDamaged") << Situation::ImageDamaged << "you may unplug the %1.";
        QTest::newRow("BlankOtp") << Situation::BlankOtp << safe;
        // Nothing was written, or what was written is whole.
        QTest::newRow("RestartOverdue") << Situation::RestartOverdue << safe;
        QTest::newRow("InstallErrorAway") << Situation::InstallErrorAway << "You may unplug the %1.";
        QTest::newRow("CheckCouldNotRun") << Situation::CheckCouldNotRun << safe;
        QTest::newRow("ClosingUnchecked") << Situation::ClosingUnchecked << safe;
        QTest::newRow("ClosingAfterInstallError") << Situation::ClosingAfterInstallError << safe;
        QTest::newRow("DiskFull") << Situation::DiskFull << "then reconnect the %1";
        QTest::newRow("CheckDropped") << Situation::CheckDropped << "it may stay unplugged until then.";
        // The flash does not hold the image.
        QTest::newRow("InstallFailed") << Situation::InstallFailed << incomplete;
        QTest::newRow("InstallDidNotTake") << Situation::InstallDidNotTake << incomplete;
        QTest::newRow("CheckDiffers") << Situation::CheckDiffers << incomplete;
        // A transfer runs, or the board restarts.
        for (const Situation running :
            { Situation::Installing, Situation::Restarting, Situation::Checking, Situation::ServiceChecking,
                Situation::CheckingUpToDate, Situation::CheckingAfterFailedInstall })
            QTest::newRow(QMetaEnum::fromType<Situation>().valueToKey(int(running))) << running << notNow;
    }

    void saysWhetherUnpluggingIsSafe()
    {
        QFETCH(Situation, situation);
        QFETCH(QString, words);
        const QString said
            = QTextDocumentFragment::fromHtml(StatusPresenter::present(situation).status).toPlainText();
        QVERIFY2(said.contains(words, Qt::CaseInsensitive), qPrintable(said));
        // A running transfer is never called safe to unplug.
        if (words == QLatin1String("not disconnect"))
            QVERIFY2(!said.contains(QLatin1String("unplug"), Qt::CaseInsensitive), qPrintable(said));
    }

    // The README's table of what the window says is this table: a row per situation, with its words
    // and its bar. A failure prints the row as it should read.
    void readmeShowsEverySituation()
    {
        QFile readme(QString::fromUtf8(lumetraSourceDir) + QStringLiteral("/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        QMap<QString, QStringList> rows;
        for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("| `")))
                continue;
            QStringList cells = line.split(QStringLiteral(" | "));
            for (QString& cell : cells)
                cell = cell.remove(QLatin1Char('|')).trimmed();
            rows.insert(cells.value(0).remove(QLatin1Char('`')), cells);
        }
        const QMetaEnum meta = QMetaEnum::fromType<Situation>();
        for (const Situation situation : allSituations()) {
            const QString key = QString::fromLatin1(meta.valueToKey(int(situation)));
            const StatusPresenter::Presentation shown = StatusPresenter::present(situation);
            QString words = QTextDocumentFragment::fromHtml(shown.status).toPlainText().trimmed();
            words.replace(QLatin1Char('\n'), QLatin1Char(' '))
                .replace(QLatin1String("%1"), QLatin1String("M4"))
                .replace(QLatin1String("%2"), QLatin1String("X"))
                .replace(QLatin1String("%3"), QLatin1String("2.1.0"))
                .replace(QLatin1String("%4"), QLatin1String("X"))
                .replace(QLatin1String("%5"), QLatin1String("an M30"))
                .replace(QLatin1String("%6"), QLatin1String("Lumetra M4"));
            const QString bar
                = shown.fill == StatusPresenter::BarFill::None ? QStringLiteral("—") : shown.barText;
            const QStringList row = rows.value(key);
            const QString expected = QStringLiteral("| `%1` | %2 | %3 | … |").arg(key, words, bar);
            QVERIFY2(row.size() >= 4, qPrintable(QStringLiteral("README lacks the row: ") + expected));
            QString written = row.at(1);
            if (written.endsWith(QStringLiteral(" …")))
                written.chop(2);
            QVERIFY2(
                words.startsWith(written), qPrintable(QStringLiteral("README row differs: ") + expected));
            QVERIFY2(row.at(2) == bar, qPrintable(QStringLiteral("README row differs: ") + expected));
        }
    }
};

QTEST_MAIN(TestStatusPresenter)
#include "tst_statuspresenter.moc"
