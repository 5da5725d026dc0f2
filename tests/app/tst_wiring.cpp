// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceBlocks.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "app/AppGlobals.h"
#include "app/CloseGuard.h"
#include "app/StatusPresenter.h"
#include "app/Wiring.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "logging/LogWindow.h"
#include "logging/LogWindowDialog.h"
#include "platform/SessionEndHold.h"
#include "records/OtpInfo.h"
#include "resources/EmbeddedResources.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"
#include "worker/SM_A.h"

#include <QLabel>
#include <QScreen>
#include <QSemaphore>
#include <QState>
#include <QTextDocument>
#include <QWindow>
#include <QtTest>

#include <atomic>

namespace {

// The runner of a worker that runs no tool, made before the worker (a base before SM_A).
struct IdleRunner
{
    // Bases are built in the order they are listed and destroyed in reverse, so this runner exists
    // before the SM_A constructor is handed it and is still there while SM_A is being destroyed.
    ToolRunner idleRunner;
};

// A worker that is never started: the test sets its device record and emits its signals.
class StandInWorker : private IdleRunner, public SM_A
{
public:
    StandInWorker()
        : SM_A(idleRunner, "firmware.bin", QByteArray(), "uploaded_FW.bin")
    {
    }
    using SM_A::storeDeviceInfo;
};

// A board as the identification records it: its OTP record goes through the parser, from the bytes
// of a record of `type` (or an erased block), so that the window is judged on records the program makes.
DeviceInfo device(
    quint8 type, const QString& revision, bool blank = false, const QString& serial = "3276365D3231")
{
    DeviceInfo info;
    // The serial tells one board from another. Rows that leave it at its default play the same
    // board coming back after a restart, and rows that pass "3276365D9999" play a different board
    // put in its place.
    info.serial = serial;
    info.valid = true;
    // With `blank` set, `type` is not used: the parser gets 512 bytes of 0xFF, an erased block.
    // That is why the blank rows can pass 0 as the type and still differ from device(0, "1.0"),
    // which has a written record of type 0.
    info.OTP = parseOtpInfo(blank ? QByteArray(512, '\xFF') : otpBlock(type));
    // Taken from the parsed record and not from the `type` argument, so the two fields of the
    // record cannot disagree.
    info.device_type = info.OTP.product.type;
    info.FW_revision = revision;
    return info;
}

// A worker whose loop ends only when the test lets it: a stopped worker still on its way out.
class GatedWorker : private IdleRunner, public SM_A
{
public:
    GatedWorker()
        : SM_A(idleRunner, "firmware.bin", QByteArray(), "uploaded_FW.bin")
    {
    }
    // Ends the thread before the members go. `gate` and `runs` belong to this class and run() uses
    // both, so the thread must have left run() by the time this body returns.
    ~GatedWorker() override
    {
        // Far more permits than a test uses, so that a run() still blocked in acquire() gets
        // through even when a failed check left the test before it opened the gate.
        gate.release(100);
        // Destroying a QThread object whose thread is still running is a fatal error in Qt.
        wait();
    }
    // Starts with no permits, so a run blocks until the test releases one. A run uses up one
    // permit, which lets the test end the runs one at a time.
    QSemaphore gate;
    // Counted up on the worker's thread and read on the test's, hence atomic.
    std::atomic<int> runs { 0 };

protected:
    // Stands in for the loop of SM_A and does not look at the stop request: the thread stays
    // running after requestStop() for as long as the test wants, which is the moment
    // workerOnItsWayOutIsStartedAgain is about.
    void run() override
    {
        // Counted before the gate, so that a test which sees the count knows the thread is inside
        // run() and about to wait or already waiting.
        ++runs;
        gate.acquire();
    }
};

// Part of the status text while no device is connected. Tests look for it with contains(), as the
// line above it in the window differs.
const QString noDevice = "The USB cable must have a 'Type-C' plug and a 'Type A' plug.";
// The whole status text in the plain searching situation. It is built from noDevice, which has to
// stay defined above it: objects at namespace scope in one source file are initialised in the
// order they are written.
const QString searching = "Looking for an M4 in boot-loader mode… (steps 1 to 3)\n" + noDevice;
// The text the bar carries while it is hidden. cleanup() compares it, so a test that leaves a real
// text behind on a hidden bar fails there.
const QString hiddenFormat = "This text should not be visible!";

// What the user reads: a label's rich text as it is laid out.
QString plainText(const QString& html)
{
    // Laying the text out drops the tags, decodes the entities and turns line breaks into '\n', so
    // the tables can hold the words as they are read. For instance "2.0&lt;i&gt;" in the label
    // comes out as "2.0<i>".
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// One thing that happens to the window: a device judged or gone, a click, a worker's report, a key.
struct Event
{
    // Connect reads `device`; DownloadResult, Listing, Check and Key read `value`; the other kinds
    // carry nothing more. TestWiring::happen() turns a kind into the signals, clicks, keys or
    // clock steps that play it, so a new kind needs a case there too.
    enum Kind {
        Connect,
        Lose,
        Click,
        ForcedClick,
        DownloadResult,
        Listing,
        Check,
        Matches,
        Differs,
        Key,
        RestartOverdue, // the time the written board may take to come back goes by
        ReadingInfo,
        DeviceError,
        DiskFull
    };
    Kind kind;
    int value = 0; // download or check outcome, listing status or key
    // The board that a Connect event plugs in; an empty record for the other kinds.
    DeviceInfo device;
};
using Events = QVector<Event>;

Event plugIn(const DeviceInfo& info)
{
    // The values are given by position and must follow the order of the members: kind, value,
    // device.
    return { Event::Connect, 0, info };
}
Event happens(Event::Kind kind, int value = 0)
{
    return { kind, value, DeviceInfo() };
}

// The worker's report of how a read-back ended.
Event check(WorkerStatus::CheckOutcome outcome)
{
    // This gives the reason alone and does not move the flow on. The rows that go on past the
    // check follow it with Event::Matches or Event::Differs, in the order in which the two reports
    // are sent elsewhere in these tests.
    return happens(Event::Check, int(outcome));
}

// What happens in an upgrade, for the tables that play one: a board with older firmware plugged in, the
// board lost, a click, the download's two ends, a board with the embedded firmware plugged in.
struct UpgradeEvents
{
    // The six members have the same type and are filled and unpacked by position, so their order
    // is shared by upgradeEvents() and by the structured bindings in the tables. Swapping two of
    // them in one place still compiles but plays another story.
    Event older;
    Event lose;
    Event click;
    Event installed;
    Event failed;
    Event current;
};

// `older` and `current` have the same serial, so `current` after `lose` is the written board back
// with the embedded version, and `older` after `lose` is that board back with its old one.
UpgradeEvents upgradeEvents()
{
    using WorkerStatus::DownloadOutcome;
    return { plugIn(device(36, "2.0.3")), happens(Event::Lose), happens(Event::Click),
        happens(Event::DownloadResult, int(DownloadOutcome::Succeeded)),
        happens(Event::DownloadResult, int(DownloadOutcome::ToolFailed)), plugIn(device(36, "2.1.0")) };
}

} // namespace

// These declarations let the types be used as columns of test data and in QFETCH. They stand
// outside the unnamed namespace because the macro specialises a Qt template that lives in the
// global one.
Q_DECLARE_METATYPE(DeviceInfo)
Q_DECLARE_METATYPE(Events)

class TestWiring : public QObject
{
    Q_OBJECT

private:
    QStringList m_asked; // the downgrade questions asked
    // The answer the downgrade question gets. cleanup() sets it back to false, so a test that
    // wants the installation to go ahead has to set it itself.
    bool m_confirm = false;
    // The same object as the global sm_A, kept under its own type so that tests can reach
    // storeDeviceInfo(). It is deleted through sm_A.
    StandInWorker* m_worker = nullptr;
    StatusPresenter* m_presenter = nullptr;
    ManualClock* m_clock = nullptr; // the flow's and the close guard's time

    // Finds a state of the flow by the start of its object name, so the tests need not know the
    // rest of the name. The search covers nested states as well, and the first match wins.
    QState* state(const char* prefix) const
    {
        for (QState* s : sm_B->findChildren<QState*>()) {
            if (s->objectName().startsWith(QLatin1String(prefix)))
                return s;
        }
        // No state with that name. inState() then looks for a null pointer in the configuration
        // and answers false, so a mistyped prefix shows up as a failed check and not as a crash.
        return nullptr;
    }

    // The configuration is the set of states the machine is in at this moment. Entering a state
    // may need the event loop, which is why most callers wrap this in QTRY_VERIFY.
    bool inState(const char* prefix) const { return sm_B->configuration().contains(state(prefix)); }
    // The label's rich text, with its tags and entities. Compare it with words through
    // plainText(), or write the markup into the expectation as deviceJudged_data() does.
    QString status() const { return mainWindow->statusLabel()->text(); }
    // Enabled says nothing about being in reach: the bar may lie over the button, and whether a
    // click gets through to it is a matter of the bar's mouse attribute.
    bool buttonEnabled() const { return mainWindow->installButton()->isEnabled(); }
    ProgressBar* bar() const { return mainWindow->progressBar(); }

    // Plays the worker finding a board. The record is stored before the signal goes out, because
    // whoever hears the signal has to find the new board in the worker and not the one before it.
    void connectDevice(const DeviceInfo& info)
    {
        m_worker->storeDeviceInfo(info);
        emit m_worker->sig_DevConn();
    }

    // Plays one event. A QVERIFY that fails in here leaves this function but not the test that
    // called it, so the loops over events ask QTest::currentTestFailed() after the call.
    void happen(const Event& event)
    {
        switch (event.kind) {
        case Event::Connect:
            connectDevice(event.device);
            break;
        case Event::Lose:
            emit m_worker->sig_NoDevConn();
            break;
        case Event::Click:
            // A click on a disabled button would do nothing, and the row would then fail later
            // with a misleading state. Checking first names the real cause.
            QVERIFY(buttonEnabled());
            QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
            break;
        case Event::ForcedClick:
            // Key A switches the button on where the flow keeps it off (the service case).
            QTest::keyClick(mainWindow, Qt::Key_A);
            // Key A is a toggle: if the button had been on already, the key would have switched it
            // off and this check would fail.
            QVERIFY(buttonEnabled());
            QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
            break;
        case Event::DownloadResult:
            // As the worker reports a download, from its start to its end.
            emit m_worker->sig_FwDownloading();
            // The outcome comes between the start and the end of the download, so that how it
            // ended is known by the time the end is reported. The rows "the worker's report still
            // on its way" stop right after these three signals, before the board is reported gone.
            emit m_worker->sig_FwDownloadResult(WorkerStatus::DownloadOutcome(event.value));
            emit m_worker->sig_FwDownloaded();
            break;
        case Event::Listing:
            // Reports what a listing of the connected devices found. It does not touch the device
            // record, so a row can combine it with a judged board.
            emit m_worker->sig_ListingStatus(WorkerStatus::ListingStatus(event.value));
            break;
        case Event::Check:
            emit m_worker->sig_CheckResult(WorkerStatus::CheckOutcome(event.value));
            break;
        case Event::ReadingInfo:
            emit m_worker->sig_readingInfo();
            break;
        case Event::DeviceError:
            // The text is only a filler: the row that uses this event expects the general words
            // for an unreadable board, without "no answer" in them.
            emit m_worker->sig_DeviceError(QStringLiteral("no answer"));
            break;
        case Event::DiskFull:
            emit m_worker->sig_DiskFull();
            break;
        case Event::Matches:
            emit m_worker->sig_FwUploadedMatches();
            break;
        case Event::Differs:
            // Sent after a real difference and also after a check that could not run, was dropped
            // or had no room. Which of these it was comes from the Check event before it; without
            // one, the window says that the check failed.
            emit m_worker->sig_FwUploadedDiffers();
            break;
        case Event::Key:
            QTest::keyClick(mainWindow, Qt::Key(event.value));
            break;
        case Event::RestartOverdue:
            // The manual clock jumps over the whole wait in one step, so the row costs no real
            // time and does not depend on the speed of the machine.
            m_clock->advance(SM_B::restartOverdueMs);
            break;
        }
    }

private slots:
    // Builds the program once for all tests, in the order its parts need: resources, settings,
    // windows, worker and flow, and then the wiring that connects them. The tests share these
    // objects, which is why cleanup() goes to such lengths to restore them.
    void initTestCase()
    {
        // Has to come first, since the settings on the next line are read from a path inside the
        // resources.
        initEmbeddedResources();
        appSettings.gui = GuiSettings(":resources/settings_GUI.json");
        appSettings.productType = 36;
        appSettings.revisionText = "2.1.0";
        mainWindow = createMainWindow(appSettings.gui, 36, "2.1.0", nullptr, false);
        logWindow = new LogWindow();
        m_worker = new StandInWorker();
        sm_A = m_worker;
        m_clock = new ManualClock(this);
        // The flow gets the manual clock and so measures the board's absence in steps the test
        // makes. The product type and version given here are the ones the boards of the tables are
        // judged against.
        sm_B = new SM_B(sm_A, 36, "2.1.0", nullptr, m_clock);
        // Connects the global windows, worker and flow, so these must exist by now. The presenter
        // it returns is what the tests ask for the current situation.
        m_presenter = wireUp();
        // Answers the question in place of the user: it records the two versions as "2.10.0 ->
        // 2.1.0" and returns m_confirm, so a test can check both that the question was asked and
        // what was done with the answer.
        m_presenter->setDowngradeQuestion([this](const QString& onBoard, const QString& embedded) {
            m_asked << onBoard + " -> " + embedded;
            return m_confirm;
        });
        // A state machine enters its first state from the event loop, not inside start(), so the
        // next line has to wait for it.
        sm_B->start();
        QTRY_VERIFY(inState("B1"));
    }

    // The flow goes before the worker, because it was built with a pointer to it. The windows go
    // last, after the objects that report to them.
    void cleanupTestCase()
    {
        delete sm_B;
        delete sm_A;
        delete mainWindow.data();
        delete logWindow.data();
    }

    // Every test starts and ends with no device connected.
    void init()
    {
        // Checked at once and without waiting: initTestCase() or the cleanup() before has already
        // waited for this state. QtTest calls init() and cleanup() around every row of a
        // data-driven test, so rows do not build on each other.
        QVERIFY(inState("B1"));
        QVERIFY2(status().contains(noDevice), qPrintable(status()));
        QVERIFY(!buttonEnabled());
        QVERIFY(bar()->isHidden());
    }

    void cleanup()
    {
        // The polling is stopped and resumed: the listing, the download and the upgrade forgotten.
        if (sm_B->isRunning()) {
            // stop() only asks for the end, which the event loop then carries out; hence the wait
            // on the next line.
            sm_B->stop();
            QTRY_VERIFY(!sm_B->isRunning());
        }
        // Q goes through the program's own way of stopping and R below through its way of
        // resuming, so what a stop makes the window forget is forgotten as it would be for a user.
        QTest::keyClick(mainWindow, Qt::Key_Q);
        // Cleared by hand while the polling is stopped. A damaged image takes precedence over a
        // board that is ready, so the fact left over from the "image damaged" row would hide the
        // texts the later rows expect.
        m_presenter->update([](StatusPresenter::Facts& f) { f.imageDamaged = false; });
        QTest::keyClick(mainWindow, Qt::Key_R);
        QTRY_VERIFY(sm_B->isRunning() && inState("B1"));
        // A test that closed the window and failed before it showed it again leaves it to be shown here.
        mainWindow->show();
        // These two belong to the test and not to the program, so stopping and resuming does not
        // reset them.
        m_asked.clear();
        m_confirm = false;
        // A board is judged and lost once more, whatever the test left behind. This ends a wait
        // for a written board that the flow may still be in, so the next test does not begin in
        // the middle of an upgrade.
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        // The last check before the next test: the bar must be back at its hidden text and not
        // only out of sight.
        QCOMPARE(bar()->format(), hiddenFormat);
    }

    void deviceJudged_data()
    {
        QTest::addColumn<DeviceInfo>("info");
        // A QByteArray, because inState() takes a plain character pointer and constData() gives
        // one that lives as long as the fetched value.
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("button");
        // The end of the rich text and not the whole of it, so these expectations contain the
        // closing tag and the escaped characters as the label holds them.
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<bool>("barVisible");

        QTest::newRow("other revision") << device(36, "2.0.3") << QByteArray("B2") << true
                                        << "Connected to an M4 with firmware version 2.0.3</span>" << false;
        // An empty revision means that the board's version could not be told. It still goes to B2
        // with the button on: not knowing the version does not keep the user from installing.
        QTest::newRow("no revision") << device(36, "") << QByteArray("B2") << true
                                     << "Connected to an M4 with unknown firmware version.</span>" << false;
        // The revision is data from the board and may look like a place marker. If it were put
        // into the text first and the text filled in again afterwards, "%1" would be replaced by
        // something else; here it has to come out unchanged.
        QTest::newRow("revision with a place marker")
            << device(36, "%1-beta") << QByteArray("B2") << true
            << "Connected to an M4 with firmware version %1-beta</span>" << false;
        // The label shows rich text, so the characters of the revision must be escaped. Otherwise
        // "<i>" would vanish from the sentence and turn what follows into italics.
        QTest::newRow("revision with markup")
            << device(36, "2.0<i>") << QByteArray("B2") << true
            << "Connected to an M4 with firmware version 2.0&lt;i&gt;</span>" << false;
        QTest::newRow("another product")
            << device(43, "9.9") << QByteArray("B8") << false
            << "Unplug it; to upgrade an M4, connect it in boot-loader mode (steps 1 to 3).</span>" << false;
        // The type 0 is not used for a blank board; the erased block alone sends it to B9, where
        // the button stays off.
        QTest::newRow("blank OTP")
            << device(0, "", true) << QByteArray("B9") << false
            << "It needs the factory set-up: contact Lumetra service. You may unplug it.</span>" << false;
        // This board lands in the same state as one with older firmware and its button is on. What
        // differs is the text and the question that follows a click.
        QTest::newRow("newer firmware on the board")
            << device(36, "2.10.0") << QByteArray("B2") << true
            << "Installing would go back to 2.1.0; you are asked to confirm first.</span>" << false;
        // A board that already has the version skips B2: the flow goes straight to reading the
        // firmware back, and the bar is in view without a click.
        QTest::newRow("already at the desired revision")
            << device(36, "2.1.0") << QByteArray("B4") << false << "Do not disconnect it.</span>" << true;
    }

    void deviceJudged()
    {
        QFETCH(DeviceInfo, info);
        QFETCH(QByteArray, state);
        QFETCH(bool, button);
        QFETCH(QString, statusText);
        QFETCH(bool, barVisible);

        connectDevice(info);
        QTRY_VERIFY(inState(state.constData()));
        QCOMPARE(buttonEnabled(), button);
        QVERIFY2(status().endsWith(statusText), qPrintable(status()));
        QCOMPARE(bar()->isVisible(), barVisible);
        if (barVisible)
            QCOMPARE(bar()->format(), QStringLiteral("Checking firmware…"));
    }

    // What the window says after the flow's and the worker's signals, for every failure and waiting
    // state: the status line, the bar (and whether a click on it reaches the button beneath), the button.
    void whatTheWindowSays_data()
    {
        // A row is a list of events played in order and the window as it stands after the last
        // one. Situations passed on the way are the business of everySituationOnTheWay().
        QTest::addColumn<Events>("events");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<QString>("barText"); // empty: the bar is hidden
        // Compared only when the bar is in view. In the rows with an empty bar text the value is
        // there because the column needs one.
        QTest::addColumn<bool>("barTakesClicks");
        QTest::addColumn<bool>("button");

        using WorkerStatus::CheckOutcome;
        using WorkerStatus::DownloadOutcome;
        // The names are bound by position to the members of UpgradeEvents, so their order here has
        // to follow the struct.
        const auto [older, lose, click, installed, failed, current] = upgradeEvents();
        // The embedded version under another serial: a board that would pass for the written one
        // if the version alone were compared.
        const Event otherCurrent = plugIn(device(36, "2.1.0", false, "3276365D9999"));
        const QString restarting = "Firmware installed. The M4 is restarting; do not disconnect it.\n"
                                   "The new firmware is checked as soon as the M4 is back.";
        const QString notChecked
            = "The M4 just installed has not been checked: another board is connected "
              "in its place.\nConnect the installed board again (steps 1 to 3) so that it "
              "can be checked.";

        // Another serial again, this time with older firmware, so that the board can itself be
        // upgraded.
        const Event otherOlder = plugIn(device(36, "2.0.3", false, "3276365D9999"));
        const QString diskFull
            = "This computer's disk is full (or cannot be written), so what is read from the M4 cannot be "
              "kept.\nFree some space (the log, Ctrl+L, names the folder), then reconnect the M4 (steps 1 "
              "to 3).";
        const QString installError = "The installation reported an error. You may unplug the M4.\nWaiting "
                                     "for it to be found again; if it "
                                     "is not, start it in boot-loader mode again (steps 1 to 3).";
        // The status tells of the failed board while the button is on for the one now connected,
        // so the bar stays hidden: an "Install again" over the button would refer to the wrong
        // board.
        QTest::newRow("download fails, another board in its place")
            << Events { older, click, failed, lose, otherOlder } << QByteArray("B2")
            << "Installing version 2.1.0 on the previous M4 failed; another board is connected in its "
               "place.\nConnect the failed board again (steps 1 to 3) to install it again."
            << QString() << true << true;
        // Its information block may lie in the part that was written: only the read-back can tell.
        QTest::newRow("download fails, board back with the new version")
            << Events { older, click, failed, lose, current } << QByteArray("B4")
            << "The installation reported an error; reading the firmware back from the M4 to see what it "
               "holds…\nDo not disconnect it."
            << "Checking firmware…" << true << false;
        // A check that could not run must not soften the news. The download had failed, so once
        // the board is gone the window returns to the installation error and does not call the
        // board merely unchecked.
        QTest::newRow("download fails, board unplugged during its check")
            << Events { older, click, failed, lose, current, check(CheckOutcome::CouldNotRun),
                   happens(Event::Differs), lose }
            << QByteArray("B1") << installError << "Installation error" << true << false;
        QTest::newRow("read-back finds the disk full")
            << Events { older, click, installed, lose, current, happens(Event::DiskFull),
                   check(CheckOutcome::NoRoom), happens(Event::Differs) }
            << QByteArray("B7") << diskFull << QString() << true << false;
        // The same events as the row above plus the loss of the board. The text stays, since the
        // disk is still full whether or not a board is connected.
        QTest::newRow("disk full, board unplugged")
            << Events { older, click, installed, lose, current, happens(Event::DiskFull),
                   check(CheckOutcome::NoRoom), happens(Event::Differs), lose }
            << QByteArray("B1") << diskFull << QString() << true << false;
        // Space freed and the board reconnected: it is read back without being written again.
        QTest::newRow("disk full, board reconnected")
            << Events { older, click, installed, lose, current, happens(Event::DiskFull),
                   check(CheckOutcome::NoRoom), happens(Event::Differs), lose, happens(Event::ReadingInfo),
                   current }
            << QByteArray("B4")
            << "Checking the installed firmware: reading it back from the M4…\nDo not disconnect it."
            << "Checking firmware…" << true << false;
        // Stops one event earlier than the row above. A board being read is the news of the moment
        // and takes the place of the full disk, even though the last check ended without room.
        QTest::newRow("disk full, board reconnected, being read")
            << Events { older, click, installed, lose, current, happens(Event::DiskFull),
                   check(CheckOutcome::NoRoom), happens(Event::Differs), lose, happens(Event::ReadingInfo) }
            << QByteArray("B1")
            << "A device in boot-loader mode was found; reading which product and firmware it has…\n"
               "Leave the cable connected."
            << QString() << true << false;
        // Installing by hand (key A) is a new try: the full disk is no longer the news.
        QTest::newRow("disk full, installed again by hand")
            << Events { older, click, installed, lose, current, happens(Event::DiskFull),
                   check(CheckOutcome::NoRoom), happens(Event::Differs), happens(Event::ForcedClick),
                   installed }
            << QByteArray("B3") << restarting << "Device restarting…" << true << false;
        // The full disk is reported before the device error, and both are then known. The full
        // disk wins: telling the user to try another cable would not help.
        QTest::newRow("identification finds the disk full")
            << Events { happens(Event::ReadingInfo), lose, happens(Event::DiskFull),
                   happens(Event::DeviceError) }
            << QByteArray("B1") << diskFull << QString() << true << false;
        // This board was not written in the run, yet a real difference leads to the same offer as
        // after an installation. The `false` says that the bar lets clicks through to the button,
        // which is on.
        QTest::newRow("read-back differs")
            << Events { current, check(CheckOutcome::Differs), happens(Event::Differs) } << QByteArray("B7")
            << "The check failed: the firmware read back from the M4 differs from version 2.1.0. You may "
               "unplug it, "
               "but it needs installing again.\nChoose “Install again”; if this happens again, try another "
               "USB "
               "cable or port."
            << "Check failed – Install again" << false << true;
        QTest::newRow("read-back could not run")
            << Events { current, check(CheckOutcome::CouldNotRun), happens(Event::Differs) }
            << QByteArray("B7")
            << "The check could not be done: the firmware could not be read back from the M4. You may unplug "
               "it.\n"
               "Choose “Check again” to read it back once more, without installing, or reconnect it (steps 1 "
               "to "
               "3)."
            << "Check not done – Check again" << false << true;
        // The loss ends the connection but not the wait for a check, so the text asks for the
        // board again and does not return to the plain search.
        QTest::newRow("written board gone before its check")
            << Events { older, click, installed, lose, current, check(CheckOutcome::Dropped),
                   happens(Event::Differs), lose }
            << QByteArray("B1")
            << "The installed firmware was not checked: the M4 went away before it could be read back.\n"
               "Connect it again (steps 1 to 3) so that it can be checked; it may stay unplugged until then."
            << QString() << true << false;
        QTest::newRow("written board back after a dropped check is checked")
            << Events { older, click, installed, lose, current, check(CheckOutcome::Dropped),
                   happens(Event::Differs), lose, current }
            << QByteArray("B4")
            << "Checking the installed firmware: reading it back from the M4…\nDo not disconnect it."
            << "Checking firmware…" << true << false;
        QTest::newRow("download fails, device not found yet")
            << Events { older, click, failed, lose } << QByteArray("B1") << installError
            << "Installation error" << true << false;
        // The same board is back with its old version after a reported error. The row "download
        // exits with 0, the board still has its old version" differs from this one by a single
        // event and must give other words for the status but the same bar.
        QTest::newRow("download fails, device found again")
            << Events { older, click, failed, lose, older } << QByteArray("B2")
            << "Installing version 2.1.0 failed: the M4 reports firmware version 2.0.3. You may unplug it, "
               "but it "
               "needs installing again.\nChoose “Install again”; if it fails again, try another USB cable or "
               "port."
            << "Install failed – Install again" << false << true;
        QTest::newRow("download fails, device found again without a revision")
            << Events { older, click, failed, lose, plugIn(device(36, "")) } << QByteArray("B2")
            << "Installing version 2.1.0 failed: the M4 reports an unknown firmware version. You may unplug "
               "it, but "
               "it needs installing again.\nChoose “Install again”; if it fails again, try another USB cable "
               "or "
               "port."
            << "Install failed – Install again" << false << true;
        QTest::newRow("download exits with 0, the board still has its old version")
            << Events { older, click, installed, lose, older } << QByteArray("B2")
            << "The installation did not take: afterwards the M4 reports firmware version 2.0.3, not "
               "version 2.1.0. You may unplug it, but it needs installing again.\nChoose “Install again”; if "
               "it "
               "fails again, try another USB cable or port."
            << "Install failed – Install again" << false << true;
        // The failure was shown while the board was connected. When that board is then unplugged
        // the upgrade is over, and the window starts again as if nothing had happened.
        QTest::newRow("failed device unplugged")
            << Events { older, click, failed, lose, older, lose } << QByteArray("B1") << searching
            << QString() << true << false;
        // Nothing was written, so the loss of the board is no restart to wait for and no error to
        // report: the window goes back to searching.
        QTest::newRow("download dropped: the board went before it started")
            << Events { older, click, happens(Event::DownloadResult, int(DownloadOutcome::Dropped)), lose }
            << QByteArray("B1") << searching << QString() << true << false;
        // The board comes back and the flow stands in B2, where the button is usually on. The
        // damaged image overrules that: the button is off, and the text stays although the
        // connected board is fit for an upgrade.
        QTest::newRow("image damaged")
            << Events { older, click, happens(Event::DownloadResult, int(DownloadOutcome::ImageDamaged)),
                   lose, older }
            << QByteArray("B2")
            << "This program's own firmware image is damaged, so nothing is installed; you may unplug the "
               "M4.\n"
               "Obtain the program again (from Lumetra service or where you got it) and start the new copy."
            << QString() << true << false;
        QTest::newRow("device restarting after the download")
            << Events { older, click, installed, lose } << QByteArray("B1") << restarting
            << "Device restarting…" << true << false;
        // The flow is still in B3, because the board has not been reported gone. The window
        // already shows the restart, as the outcome of the download is enough for it to know.
        QTest::newRow("device restarting, the worker's report still on its way")
            << Events { older, click, installed } << QByteArray("B3") << restarting << "Device restarting…"
            << true << false;
        QTest::newRow("download fails, the worker's report still on its way")
            << Events { older, click, failed } << QByteArray("B3") << installError << "Installation error"
            << true << false;
        // The flow stays in B1 when the time is up; only the words and the bar's text change. The
        // wait itself goes on, for the board may still be connected again.
        QTest::newRow("device not back in time")
            << Events { older, click, installed, lose, happens(Event::RestartOverdue) } << QByteArray("B1")
            << "The M4 has not come back after the installation. You may unplug it.\n"
               "Start it in boot-loader mode again (steps 1 to 3), so that its firmware can be checked."
            << "Waiting for the device…" << true << false;
        QTest::newRow("device back after restarting")
            << Events { older, click, installed, lose, current } << QByteArray("B4")
            << "Checking the installed firmware: reading it back from the M4…\nDo not disconnect it."
            << "Checking firmware…" << true << false;
        QTest::newRow("installed board checked")
            << Events { older, click, installed, lose, current, check(CheckOutcome::Matches),
                   happens(Event::Matches) }
            << QByteArray("B6") << "Connected to an M4 with firmware version 2.1.0"
            << "Done. Disconnect USB cable." << true << false;
        // The version alone would let this board pass for the written one. Its serial differs, so
        // the window says what it is waiting for and hides the bar, while the flow checks the
        // newcomer in B4 like any other board.
        QTest::newRow("another board in the installed one's place")
            << Events { older, click, installed, lose, otherCurrent } << QByteArray("B4") << notChecked
            << QString() << true << false;
        // The newcomer is checked as any board, but the upgrade it did not receive is never "Done.".
        QTest::newRow("another board in the installed one's place, checked") << Events {
            older, click, installed, lose, otherCurrent, check(CheckOutcome::Matches), happens(Event::Matches)
        } << QByteArray("B6") << notChecked << QString() << true << false;
        // It ends in B6 like an installed board does, but nothing was written in this run. Hence
        // the hidden bar: the green "Done." is kept for boards that were.
        QTest::newRow("already up to date")
            << Events { current, check(CheckOutcome::Matches), happens(Event::Matches) } << QByteArray("B6")
            << "This M4 is already up to date (version 2.1.0, checked).\nNothing to install: disconnect the "
               "USB "
               "cable."
            << QString() << true << false;
        // A blank board has no version to compare, so after the download the same blank record
        // comes back. That it is the board just written is what takes it to the check in B4; as a
        // newcomer it would be refused in B9, as the row "blank OTP" shows.
        QTest::newRow("service installation on a blank board is checked")
            << Events { plugIn(device(0, "", true)), happens(Event::ForcedClick), installed, lose,
                   plugIn(device(0, "", true)) }
            << QByteArray("B4")
            << "Service installation: checking the firmware written to this board without product "
               "identification…\nDo not disconnect it."
            << "Checking firmware…" << true << false;
        QTest::newRow("service installation checked")
            << Events { plugIn(device(0, "", true)), happens(Event::ForcedClick), installed, lose,
                   plugIn(device(0, "", true)), check(CheckOutcome::Matches), happens(Event::Matches) }
            << QByteArray("B6")
            << "Service installation checked: version 2.1.0 was written and read back unchanged.\n"
               "The board still needs its factory set-up (product identification)."
            << "Done. Disconnect USB cable." << true << false;
        QTest::newRow("a board being read")
            << Events { happens(Event::ReadingInfo) } << QByteArray("B1")
            << "A device in boot-loader mode was found; reading which product and firmware it has…\n"
               "Leave the cable connected."
            << QString() << true << false;
        // Reading is announced, then the board is reported gone, and only then the error arrives.
        // The words must survive that order and not fall back to the plain search.
        QTest::newRow("a board that cannot be read")
            << Events { happens(Event::ReadingInfo), lose, happens(Event::DeviceError) } << QByteArray("B1")
            << "A device in boot-loader mode was found, but it could not be read.\nUnplug it and start it in "
               "boot-loader mode again (steps 1 to 3); if that fails, try another USB cable or port."
            << QString() << true << false;
        // These are the words for Linux, with the udev rule, and the button stays off. Access is a
        // matter of the computer's set-up, so a click in the window could not change it.
        QTest::newRow("boot-loader found but not opened")
            << Events { happens(Event::Listing, BootloaderNotOpened) } << QByteArray("B1")
            << "A device in boot-loader mode was found, but this program may not open it.\n"
               "Install the lumetra-upgrade package (its udev rule gives access), then re-plug the device."
            << QString() << true << false;
        // The listing takes precedence over the restart: a boot-loader is there but cannot be
        // opened, and as long as that lasts, waiting for the written board would not bring it
        // back.
        QTest::newRow("boot-loader not opened while the device restarts")
            << Events { older, click, installed, lose, happens(Event::Listing, BootloaderNotOpened) }
            << QByteArray("B1")
            << "A device in boot-loader mode was found, but this program may not open it.\n"
               "Install the lumetra-upgrade package (its udev rule gives access), then re-plug the device."
            << QString() << true << false;
        QTest::newRow("boot-loader with a serial that cannot name it")
            << Events { happens(Event::Listing, UnusableSerial) } << QByteArray("B1")
            << "A device in boot-loader mode was found, but it reports no usable serial number,\n"
               "so it cannot be told apart safely and nothing is installed on it. Unplug it."
            << QString() << true << false;
        QTest::newRow("boot-loader of another kind")
            << Events { happens(Event::Listing, UnexpectedBootloader) } << QByteArray("B1")
            << "A device in boot-loader mode was found, but not of the kind an M4 has,\nso nothing is "
               "installed on it. Unplug it; to upgrade an M4, start the M4 in boot-loader mode (steps 1 to "
               "3)."
            << QString() << true << false;
        QTest::newRow("two boot-loaders")
            << Events { happens(Event::Listing, SeveralBootloaders) } << QByteArray("B1")
            << "More than one device in boot-loader mode is connected.\nUnplug all but the one to be "
               "upgraded."
            << QString() << true << false;
        // The listing arrives while a board is already judged. Once that board is reported gone,
        // the text about several devices has to be there and not the plain search.
        QTest::newRow("a second boot-loader beside the judged one")
            << Events { older, happens(Event::Listing, SeveralBootloaders), lose } << QByteArray("B1")
            << "More than one device in boot-loader mode is connected.\nUnplug all but the one to be "
               "upgraded."
            << QString() << true << false;
        // A listing status lasts until the next one. An empty listing takes back the warning
        // without any other event.
        QTest::newRow("second boot-loader removed")
            << Events { happens(Event::Listing, SeveralBootloaders), happens(Event::Listing, NoBootloader) }
            << QByteArray("B1") << searching << QString() << true << false;
        // "stopped" is not the name of a state: whatTheWindowSays() recognises it and waits for
        // the machine to end, as a stopped machine is in none of its states.
        QTest::newRow("polling stopped")
            << Events { older, happens(Event::Key, Qt::Key_Escape) } << QByteArray("stopped")
            << "The program no longer looks for the device (Q or Escape was pressed).\n"
               "Press R to look again, or close the window to quit."
            << QString() << true << false;
        QTest::newRow("polling stopped after a failed check")
            << Events { current, happens(Event::Differs), happens(Event::Key, Qt::Key_Q) }
            << QByteArray("stopped")
            << "The program no longer looks for the device (Q or Escape was pressed).\n"
               "Press R to look again, or close the window to quit."
            << QString() << true << false;
        QTest::newRow("blank OTP")
            << Events { plugIn(device(0, "", true)) } << QByteArray("B9")
            << "This device has no product identification (its identification memory is blank), so nothing "
               "is installed on it.\nIt needs the factory set-up: contact Lumetra service. You may unplug it."
            << QString() << true << false;
        QTest::newRow("another product")
            << Events { plugIn(device(30, "1.4.2")) } << QByteArray("B8")
            << "This is an M30, not an M4: this tool installs firmware on the Lumetra M4 only.\n"
               "Unplug it; to upgrade an M4, connect it in boot-loader mode (steps 1 to 3)."
            << QString() << true << false;
        // The type is written in decimal in the text: the rows below pass 0x77, which is 7 * 16 +
        // 7 = 119.
        const QString unknownProduct
            = "This is a device of an unknown product (type 119), not an M4: this "
              "tool installs firmware on the Lumetra M4 only.\nUnplug it; to upgrade "
              "an M4, connect it in boot-loader mode (steps 1 to 3).";
        QTest::newRow("a product the table does not know")
            << Events { plugIn(device(0x77, "1.0")) } << QByteArray("B8") << unknownProduct << QString()
            << true << false;
        // Key A switches the button on, but the flow takes no download from this board.
        QTest::newRow("a product the table does not know, key A")
            << Events { plugIn(device(0x77, "1.0")), happens(Event::ForcedClick) } << QByteArray("B8")
            << unknownProduct << QString() << true << true;
        // A record whose type byte is zero names no product either; its board is refused as before.
        QTest::newRow("a record of product type 0")
            << Events { plugIn(device(0, "1.0")) } << QByteArray("B8")
            << "This is a device of an unknown product (type 0), not an M4: this tool installs firmware on "
               "the Lumetra M4 only.\nUnplug it; to upgrade an M4, connect it in boot-loader mode (steps 1 "
               "to 3)."
            << QString() << true << false;
    }

    void whatTheWindowSays()
    {
        QFETCH(Events, events);
        QFETCH(QByteArray, state);
        QFETCH(QString, statusText);
        QFETCH(QString, barText);
        QFETCH(bool, barTakesClicks);
        QFETCH(bool, button);

        // qAsConst keeps the range-based loop from detaching the shared container, which would
        // copy the events for nothing.
        for (const Event& event : qAsConst(events)) {
            happen(event);
            // A click that found the button off has failed inside happen(). Going on would play
            // the rest of the story on a window that did not take part in it.
            if (QTest::currentTestFailed())
                return;
        }
        if (state == "stopped")
            QTRY_VERIFY(!sm_B->isRunning());
        else
            QTRY_VERIFY2(inState(state.constData()), state.constData());
        // Compared as a whole, line break included, so a missing or added sentence fails as well
        // as a wrong one.
        QCOMPARE(plainText(status()), statusText);
        QVERIFY(!status().contains(QLatin1String("N/A")));
        QCOMPARE(bar()->isVisible(), !barText.isEmpty());
        if (!barText.isEmpty()) {
            QCOMPARE(bar()->format(), barText);
            // Green only for a verified "Done."; a bar that reports a failure looks like one.
            QCOMPARE(bar()->look() == ProgressBar::Look::Success,
                barText == QStringLiteral("Done. Disconnect USB cable."));
            // Covers the three bars that end in "Install again" or "Check again" and the plain
            // installation error. "Not checked" and the waiting bars do not match and are not
            // judged here.
            if (barText.endsWith(QStringLiteral(" again")) || barText == QStringLiteral("Installation error"))
                QCOMPARE(bar()->look(), ProgressBar::Look::Failure);
            // With this attribute set, the bar is passed over by the mouse and a click lands on
            // the button beneath. The column holds the opposite, hence the negation.
            QCOMPARE(!bar()->testAttribute(Qt::WA_TransparentForMouseEvents), barTakesClicks);
        }
        QCOMPARE(buttonEnabled(), button);
    }

    // Every situation the window passes through, in order, as the worker's reports come in one by one:
    // a wrong one shown only for a moment is read all the same.
    void everySituationOnTheWay_data()
    {
        QTest::addColumn<Events>("events");
        // Only changes are listed, so there are fewer names than events. The situation before the
        // first event, which init() has checked, does not appear either.
        QTest::addColumn<QStringList>("situations");

        using WorkerStatus::CheckOutcome;
        const auto [older, lose, click, installed, failed, current] = upgradeEvents();

        // Seven events but five names: losing the board leaves "Restarting" as it is, and the
        // reason of the check leaves "Checking" until the flow is told that the firmware matches.
        QTest::newRow("installed and checked") << Events {
            older, click, installed, lose, current, check(CheckOutcome::Matches), happens(Event::Matches)
        } << QStringList { "UpgradePossible", "Installing", "Restarting", "Checking", "Done" };
        QTest::newRow("download fails, board back") << Events { older, click, failed, lose,
            older } << QStringList { "UpgradePossible", "Installing", "InstallErrorAway", "InstallFailed" };
        // The board goes away after a check that could not run, and its state turns into
        // "CheckDropped", not "Searching": it is still owed a check. When it is back it is read
        // again and ends as "Done".
        QTest::newRow("read-back could not run, board checked when it is back")
            << Events { older, click, installed, lose, current, check(CheckOutcome::CouldNotRun),
                   happens(Event::Differs), lose, current, check(CheckOutcome::Matches),
                   happens(Event::Matches) }
            << QStringList { "UpgradePossible", "Installing", "Restarting", "Checking", "CheckCouldNotRun",
                   "CheckDropped", "Checking", "Done" };
        // The second click leads from "CheckCouldNotRun" straight to "Checking". An "Installing"
        // between the two would mean that the board had been written again.
        QTest::newRow("read-back could not run, checked again at once")
            << Events { older, click, installed, lose, current, check(CheckOutcome::CouldNotRun),
                   happens(Event::Differs), click, check(CheckOutcome::Matches), happens(Event::Matches),
                   lose }
            << QStringList { "UpgradePossible", "Installing", "Restarting", "Checking", "CheckCouldNotRun",
                   "Checking", "Done", "Searching" };
        QTest::newRow("board already up to date") << Events { current, check(CheckOutcome::Matches),
            happens(Event::Matches) } << QStringList { "CheckingUpToDate", "AlreadyUpToDate" };
    }

    void everySituationOnTheWay()
    {
        QFETCH(Events, events);
        QFETCH(QStringList, situations);

        QStringList shown;
        const QMetaEnum names = QMetaEnum::fromType<StatusPresenter::Situation>();
        // The handle is kept because the lambda refers to `shown` and `names`, which end with this
        // function, while the presenter lives on. The connection has to be cut before they go.
        const QMetaObject::Connection recording = connect(m_presenter, &StatusPresenter::situationChanged,
            this, [&shown, &names](StatusPresenter::Situation s) {
                shown << QString::fromLatin1(names.valueToKey(int(s)));
            });
        for (const Event& event : qAsConst(events)) {
            happen(event);
            // Lets queued signals and posted events arrive before the next event is played.
            // Otherwise two changes could run together and a situation shown for a moment would be
            // missed.
            QCoreApplication::processEvents();
            if (QTest::currentTestFailed())
                break;
        }
        // Reached after a failed event too, since the loop above is left with `break` and not with
        // `return`.
        disconnect(recording);
        // Joined into one string so that a failure prints both sequences in full, not just the
        // first place where they differ.
        QCOMPARE(shown.join(", "), situations.join(", "));
    }

    // A board with newer firmware is only taken back to the embedded version when the user confirms it.
    void goingBackNeedsAConfirmationThatNamesBothVersions_data()
    {
        QTest::addColumn<QString>("revision");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("installs");
        // The question names the board's version first and the embedded one second. Declined, it
        // leaves the flow in B2 with nothing installed.
        QTest::newRow("newer, declined") << "2.10.0" << false << QStringList { "2.10.0 -> 2.1.0" } << false;
        QTest::newRow("newer, confirmed") << "3.0.0" << true << QStringList { "3.0.0 -> 2.1.0" } << true;
        // `confirm` is false here and the installation goes ahead all the same, which shows that
        // the answer plays no part when no question is put.
        QTest::newRow("older: no question") << "2.0.9" << false << QStringList() << true;
        QTest::newRow("unknown: no question") << "" << false << QStringList() << true;
    }

    void goingBackNeedsAConfirmationThatNamesBothVersions()
    {
        QFETCH(QString, revision);
        QFETCH(bool, confirm);
        QFETCH(QStringList, asked);
        QFETCH(bool, installs);
        // Set before the click, because the question is answered while the click is being handled.
        m_confirm = confirm;
        connectDevice(device(36, revision));
        QTRY_VERIFY(inState("B2"));
        QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Also catches a question asked twice or one asked where none belongs, as the whole list
        // is compared.
        QCOMPARE(m_asked, asked);
        QCOMPARE(inState("B3"), installs);
    }

    // After a failure the bar lies over the enabled button and invites a click, which reaches the
    // button; while it shows progress it takes the clicks itself.
    void clickOnTheBar()
    {
        QSignalSpy downloads(sm_B, &SM_B::sig_DoDownload);
        connectDevice(device(36, "2.1.0"));
        QTRY_VERIFY(inState("B4"));
        // No reason is reported before this, so the window takes it as a real difference, and the
        // bar offers to install again.
        emit m_worker->sig_FwUploadedDiffers();
        QTRY_VERIFY(inState("B7"));

        // The clicks go to the window and not to a widget, so that Qt itself decides what lies
        // under the pointer. Sent to the bar directly, they would bypass the very attribute that
        // lets them through.
        QWindow* const window = mainWindow->windowHandle();
        const QPoint onBar = bar()->geometry().center();
        QTest::mouseClick(window, Qt::LeftButton, Qt::KeyboardModifiers(), onBar);
        QTRY_VERIFY(inState("B3"));
        QCOMPARE(downloads.count(), 1);
        QCOMPARE(bar()->format(), QStringLiteral("Upgrading firmware"));

        // The same point again, now with the running bar over the button. The bar takes the click,
        // so the count of downloads stays at one.
        QTest::mouseClick(window, Qt::LeftButton, Qt::KeyboardModifiers(), onBar);
        QCOMPARE(downloads.count(), 1);
    }

    // After a check that could not be done the bar says "Check again", and so does what a click on it, a
    // key on the focused button or a screen reader's press does: the same board is read back, nothing
    // is installed. The board written in this run is still "Done." when it reads back equal.
    void checkAgainReadsBackWithoutInstalling_data()
    {
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("after"); // the situation once the second read-back matched
        // It tells the two histories apart: both boards hold the same version and read back equal,
        // but only the one written in this run may end as "Done".
        QTest::newRow("written board, click on the bar") << true << "click"
                                                         << "Done";
        QTest::newRow("written board, Return") << true << "Return"
                                               << "Done";
        QTest::newRow("board that already had the version, Space") << false << "Space"
                                                                   << "AlreadyUpToDate";
    }

    void checkAgainReadsBackWithoutInstalling()
    {
        QFETCH(bool, written);
        QFETCH(QString, how);
        QFETCH(QString, after);
        using WorkerStatus::CheckOutcome;
        using WorkerStatus::DownloadOutcome;
        const QMetaEnum names = QMetaEnum::fromType<StatusPresenter::Situation>();
        // Asks the presenter anew each time it is called, so the same expression serves before and
        // after the second check.
        const auto situation
            = [this, &names] { return QString::fromLatin1(names.valueToKey(int(m_presenter->situation()))); };

        // Plays the upgrade up to the restart, so that the board connected below is the one that
        // was written. Without this part the same board arrives as one that already had the
        // version.
        if (written) {
            happen(plugIn(device(36, "2.0.3")));
            QTRY_VERIFY(inState("B2"));
            happen(happens(Event::Click));
            happen(happens(Event::DownloadResult, int(DownloadOutcome::Succeeded)));
            happen(happens(Event::Lose));
            QTRY_VERIFY(inState("B1"));
        }
        connectDevice(device(36, "2.1.0"));
        QTRY_VERIFY(inState("B4"));
        // The reason comes before the report that moves the flow to B7. Without it the window
        // would speak of a failed check and offer an installation, as verificationDiffers() shows.
        emit m_worker->sig_CheckResult(CheckOutcome::CouldNotRun);
        emit m_worker->sig_FwUploadedDiffers();
        QTRY_VERIFY(inState("B7"));
        QCOMPARE(situation(), QStringLiteral("CheckCouldNotRun"));
        QCOMPARE(bar()->format(), QStringLiteral("Check not done – Check again"));
        QVERIFY(plainText(status()).contains(QStringLiteral("Choose “Check again”")));

        // Set up after the first installation, so the one download of the written rows is not
        // counted and zero means that "Check again" installed nothing.
        QSignalSpy downloads(sm_B, &SM_B::sig_DoDownload);
        // Wipes out the command left from the first check. Otherwise the comparison with
        // UploadAndVerify below would hold even if the button had asked the worker for nothing.
        m_worker->setCommand(NoCommand);
        InstallButton* const button = mainWindow->installButton();
        if (how == QLatin1String("click")) {
            QTest::mouseClick(mainWindow->windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(),
                bar()->geometry().center());
        } else {
            // The key goes to the button itself, which lies under the bar. Focus is needed for
            // that, and the bar does not stand in the way of the keyboard.
            button->setFocus();
            QTest::keyClick(button, how == QLatin1String("Return") ? Qt::Key_Return : Qt::Key_Space);
        }
        QTRY_VERIFY(inState("B4"));
        QCOMPARE(downloads.count(), 0);
        QCOMPARE(m_worker->pendingCommand(), int(UploadAndVerify));
        QCOMPARE(bar()->format(), QStringLiteral("Checking firmware…"));

        emit m_worker->sig_CheckResult(CheckOutcome::Matches);
        emit m_worker->sig_FwUploadedMatches();
        QTRY_VERIFY(inState("B6"));
        QCOMPARE(situation(), after);
        QCOMPARE(downloads.count(), 0);
    }

    // While the written board restarts the bar shows a wait: it never fills, nor tells a figure, and
    // the flow's time after which the window says the board is overdue is kept.
    void restartIsShownAsWaiting()
    {
        happen(plugIn(device(36, "2.0.3")));
        QTRY_VERIFY(inState("B2"));
        happen(happens(Event::Click));
        // Leaves a full bar behind before the restart begins. The waiting bar must not show
        // anything of that figure.
        emit m_worker->sig_progress(100);
        happen(happens(Event::DownloadResult, int(WorkerStatus::DownloadOutcome::Succeeded)));
        happen(happens(Event::Lose));
        QTRY_VERIFY(inState("B1"));
        QCOMPARE(m_presenter->situation(), StatusPresenter::Situation::Restarting);
        QVERIFY(bar()->isWaiting());
        // The reference picture. The bar must look exactly like this at every later step before
        // the time is up, so even a slow fill would be caught.
        const QImage first = bar()->grab().toImage();
        const qint64 overdue = SM_B::restartOverdueMs;
        qint64 now = 0;
        // Moments since the board went, in rising order, because the clock is moved by the
        // difference to the one before. overdue - 1 and overdue lie on either side of the limit:
        // one millisecond decides between "restarting" and "overdue".
        for (const qint64 at : { qint64(1000), overdue / 2, overdue - 1, overdue, overdue + 1000 }) {
            m_clock->advance(at - now);
            now = at;
            QCoreApplication::processEvents();
            // Equal ends of the range are how a Qt progress bar says that it has no measure of
            // progress.
            QCOMPARE(bar()->minimum(), bar()->maximum());
            // Compared only while the restart is shown: once the board is overdue the bar has
            // another text, so its picture has to differ.
            if (m_presenter->situation() == StatusPresenter::Situation::Restarting)
                QVERIFY2(bar()->grab().toImage() == first, qPrintable(QStringLiteral("at %1 ms").arg(now)));
            QCOMPARE(m_presenter->situation(),
                now >= overdue ? StatusPresenter::Situation::RestartOverdue
                               : StatusPresenter::Situation::Restarting);
        }
        QCOMPARE(bar()->format(), QStringLiteral("Waiting for the device…"));
        // format() is the pattern and text() what is made of it. That both are the same shows that
        // no percentage was filled in.
        QCOMPARE(bar()->text(), QStringLiteral("Waiting for the device…"));
        QCOMPARE(bar()->look(), ProgressBar::Look::Waiting);
        QVERIFY(bar()->isWaiting());
    }

    // Space on the button hidden under a running bar would start the bar again.
    void spaceDoesNothingWhileTheBarIsShown()
    {
        QSignalSpy downloads(sm_B, &SM_B::sig_DoDownload);
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));
        InstallButton* const button = mainWindow->installButton();
        // Gives the button the focus by hand, as a user would have it after tabbing there. The key
        // below is sent to the same button after the bar has covered it.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY(inState("B3"));
        QCOMPARE(downloads.count(), 1);
        QVERIFY(bar()->isVisible());

        // Covering the button stops the mouse but not the keyboard, so the second press has to be
        // refused by its own rule.
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(downloads.count(), 1);
    }

    // Key A forces the button on with no device: a click installs nothing, and the bar must not claim
    // an upgrade. Likewise after Q has stopped the flow.
    void clickWhereTheFlowTakesNoDownloadStartsNoBar()
    {
        QTRY_VERIFY(inState("B1"));
        QTest::keyClick(mainWindow, Qt::Key_A);
        QTRY_VERIFY(buttonEnabled());
        QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
        // Checked without waiting: the click was handled before mouseClick() returned, and the
        // state must not have changed.
        QVERIFY(inState("B1"));
        QVERIFY(bar()->isHidden());
        QVERIFY(status().contains(noDevice));
        // Key A is a toggle, and the second press switches the button off again, as the next
        // init() expects it.
        QTest::keyClick(mainWindow, Qt::Key_A);
        QTRY_VERIFY(!buttonEnabled());
    }

    // R right after Q: the worker may not have left its loop yet. It must poll again once it has,
    // unless a stop is wanted again by then.
    void workerOnItsWayOutIsStartedAgain_data()
    {
        QTest::addColumn<bool>("stoppedAgain");
        // How often run() was entered in all, the first start included: 2 means the worker was
        // started again after its loop ended, 1 that it was left alone.
        QTest::addColumn<int>("runs");
        QTest::newRow("resumed") << false << 2;
        QTest::newRow("stopped again before its loop ended") << true << 1;
    }

    void workerOnItsWayOutIsStartedAgain()
    {
        QFETCH(bool, stoppedAgain);
        QFETCH(int, runs);
        SM_A* const standIn = sm_A;
        GatedWorker worker;
        // startWorker() works on the global worker, so the gated one takes its place for the
        // length of this test.
        sm_A = &worker;
        worker.start();
        // The thread has to be inside run() before the stop is asked for; otherwise the test would
        // play a worker that has not begun and not one on its way out.
        QTRY_COMPARE(worker.runs.load(), 1);
        // Q and R in quick succession, as far as the worker is concerned: the stop is asked for
        // and taken back while the loop still sits at the gate.
        worker.requestStop();
        worker.clearStopRequest();
        // The thread is still running here, and QThread::start() does nothing on a running thread.
        // The new start therefore has to be put off until the loop has ended, and whether a stop
        // is wanted has to be asked again at that moment.
        startWorker();
        if (stoppedAgain)
            worker.requestStop();
        // One permit ends the first run. A second run would block at the gate again, so the count
        // can settle at 2 and does not race on.
        worker.gate.release();
        QTRY_COMPARE(worker.runs.load(), runs);
        // Time for a start too many to show itself. Without it the row that expects 1 would pass
        // at once, before a wrong second run had a chance to begin.
        QTest::qWait(50);
        QCOMPARE(worker.runs.load(), runs);
        // Lets the second run end in the row that has one. In the other row nobody takes the
        // permit.
        worker.gate.release();
        QVERIFY(worker.wait(5000));
        // The shared worker is put back before the local one goes out of scope, so the global does
        // not point to a destroyed object.
        sm_A = standIn;
    }

    void pollingStopsAndResumes()
    {
        // Switched on so that resuming also sets up the message handler that feeds the log window,
        // which is checked further down.
        useLogWindow = true;
        QTest::keyClick(mainWindow, Qt::Key_Q);
        QTRY_VERIFY(!sm_B->isRunning());
        QVERIFY(sm_A->stopRequested());
        const QString stopped = status();
        QVERIFY(plainText(stopped).startsWith("The program no longer looks for the device"));

        // Reports still on their way do not cover the words, nor does the flow react any more.
        emit m_worker->sig_ListingStatus(SeveralBootloaders);
        // The worker can have sent reports before it noticed the stop. This one would normally
        // bring the flow to B2 and switch the button on; the two checks below show that neither
        // happens.
        connectDevice(device(36, "2.0.3"));
        QCOMPARE(status(), stopped);
        QVERIFY(!buttonEnabled());

        QTest::keyClick(mainWindow, Qt::Key_R);
        QTRY_VERIFY(sm_B->isRunning() && inState("B1"));
        QVERIFY(!sm_A->stopRequested());
        QVERIFY(status().contains(noDevice));
        // The log window receives the messages again.
        QVERIFY(qInstallMessageHandler(nullptr) == messageHandler);
        // qInstallMessageHandler(nullptr) in the check above returned the handler that was set and
        // at the same time put Qt's default one back. The flag is cleared along with it, so the
        // following tests run without the log window's handler.
        useLogWindow = false;

        // Shows that the flow really reacts again after R and does not merely stand in B1.
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));
        QVERIFY(buttonEnabled());
    }

    void wholeUpgrade()
    {
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));

        QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
        QTRY_VERIFY(inState("B3"));
        QCOMPARE(sm_A->pendingCommand(), int(Download));
        QVERIFY(bar()->isVisible());
        QCOMPARE(bar()->format(), QStringLiteral("Upgrading firmware"));

        // The worker restarts after the download and finds the device again.
        emit m_worker->sig_FwDownloading();
        emit m_worker->sig_FwDownloadResult(WorkerStatus::DownloadOutcome::Succeeded);
        emit m_worker->sig_FwDownloaded();
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        QVERIFY(!buttonEnabled());
        QVERIFY(bar()->isVisible());
        QCOMPARE(bar()->format(), QStringLiteral("Device restarting…"));
        QVERIFY(status().contains("is restarting"));

        connectDevice(device(36, "2.1.0"));
        QTRY_VERIFY(inState("B4"));
        QCOMPARE(sm_A->pendingCommand(), int(UploadAndVerify));
        QVERIFY(bar()->isVisible());

        emit m_worker->sig_FwUploadedMatches();
        QTRY_VERIFY(inState("B6"));
        QCOMPARE(bar()->format(), QStringLiteral("Done. Disconnect USB cable."));
        // A full bar is right here because the firmware has been read back equal. After a failed
        // check the value is at the minimum, as verificationDiffers() has it.
        QCOMPARE(bar()->value(), bar()->maximum());
        QVERIFY(bar()->isVisible());
        QVERIFY(!buttonEnabled());
        // Only the end is compared, since the label's text begins with markup.
        QVERIFY(status().endsWith("Connected to an M4 with firmware version 2.1.0</span>"));
    }

    void verificationDiffers()
    {
        connectDevice(device(36, "2.1.0"));
        QTRY_VERIFY(inState("B4"));
        emit m_worker->sig_FwUploadedDiffers();
        QTRY_VERIFY(inState("B7"));
        QVERIFY(buttonEnabled());
        // "FW differs" stays in sight, and nothing suggests that the device is fine.
        QVERIFY(bar()->isVisible());
        QVERIFY(bar()->format().startsWith("Check failed"));
        // Empty and not full: a filled bar would look like success from across the room, whatever
        // its text said.
        QCOMPARE(bar()->value(), bar()->minimum());
        QVERIFY(!status().contains("Connected to an M4 with firmware version 2.1.0"));
    }

    void deviceLostDuringDownloadHidesTheRunningBar()
    {
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));
        // Calls the flow directly and skips the button. The worker then reports neither a start
        // nor an outcome, so losing the board here is no restart, and the bar has to go.
        sm_B->do_download();
        QTRY_VERIFY(bar()->isVisible());
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        QVERIFY(bar()->isHidden());
        QCOMPARE(bar()->format(), hiddenFormat);
    }

    void ctrlLTogglesTheLogWindowBesideTheMainWindow()
    {
        QDialog* dialog = logWindow->dialog();
        QVERIFY(!dialog->isVisible());
        toggleLogWindow();
        QVERIFY(dialog->isVisible());
        // The test screen has no room beside the main window: the log window overlaps it, top-aligned,
        // within the screen.
        const QRect main = mainWindow->frameGeometry();
        // Compared with the frames included, as the title bars are what has to line up on the
        // screen.
        QCOMPARE(dialog->frameGeometry().top(), main.top());
        QVERIFY(dialog->frameGeometry().intersects(main));
        QVERIFY(mainWindow->screen()->availableGeometry().contains(dialog->frameGeometry()));
        toggleLogWindow();
        QVERIFY(!dialog->isVisible());
    }

    // The window stays while the upgrade runs, says so, shows the result, and only then closes.
    void closeDuringTheUpgradeSaysSoAndWaits()
    {
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));
        sm_B->do_download();
        QTRY_VERIFY(inState("B3"));
        // A download asked for but not started holds nothing up; one that runs does.
        emit m_worker->sig_FwDownloading();
        // close() returns false when the window refuses. The refusal begins with
        // sig_FwDownloading, once the board is being written.
        QVERIFY(!mainWindow->close());
        // Kept whole, so that the later comparisons show that no text of the flow has replaced the
        // notice in the meantime.
        const QString finishing = status();
        QVERIFY2(finishing.contains("The upgrade is being finished."), qPrintable(finishing));

        // The flow's own texts wait behind the notice.
        emit m_worker->sig_FwDownloadResult(WorkerStatus::DownloadOutcome::Succeeded);
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        connectDevice(device(36, "2.1.0"));
        QTRY_VERIFY(inState("B4"));
        QCOMPARE(status(), finishing);
        QVERIFY(mainWindow->isVisible());

        // However long the check takes, the close waits for it, and so does the end of the session: the
        // limit on the board's return is over once the board is back.
        auto* const guard = mainWindow->findChild<CloseGuard*>();
        const auto* const hold = mainWindow->findChild<SessionEndHold*>();
        QVERIFY(guard && hold);
        // The full limit passes while the board is back and being checked. Had the limit still
        // been counting, the window would have given up the wait and closed before the result.
        m_clock->advance(SM_B::returnGiveUpMs);
        QCoreApplication::processEvents();
        QVERIFY(mainWindow->isVisible());
        QCOMPARE(status(), finishing);
        QVERIFY(guard->finishing());
        QVERIFY(hold->isHeld());

        emit m_worker->sig_FwUploadedMatches();
        QTRY_VERIFY(inState("B6"));
        QVERIFY(status().endsWith("Connected to an M4 with firmware version 2.1.0</span>"));
        QCOMPARE(bar()->format(), QStringLiteral("Done. Disconnect USB cable."));
        // One millisecond short of the time a result stays in view, and then the last one: the
        // window must be there at the first point and gone at the second.
        m_clock->advance(CloseGuard::resultInViewMs - 1);
        QVERIFY(mainWindow->isVisible());
        m_clock->advance(1);
        QVERIFY(!mainWindow->isVisible());
        // The later tests click and type in this same window, so it has to be in view again.
        mainWindow->show();
    }

    // The board does not come back while the window is closed: the close stops waiting at its limit and
    // leaves its last word in view as long as a result, before the window goes.
    void closeWithoutTheBoardLeavesItsLastWord_data()
    {
        // The outcome travels as an int, since its enumeration is not declared as a metatype in
        // this test; happen() casts it back.
        QTest::addColumn<int>("download");
        QTest::addColumn<QString>("lastWord");
        QTest::addColumn<QString>("barText");
        QTest::newRow("installed")
            << int(WorkerStatus::DownloadOutcome::Succeeded)
            << "Firmware installed, but not checked: the M4 has not come back. You may unplug it.\nTo check "
               "it, start it in boot-loader mode (steps 1 to 3) and start this program "
               "again."
            << "Not checked";
        QTest::newRow("installation failed")
            << int(WorkerStatus::DownloadOutcome::ToolFailed)
            << "The installation reported an error, and the M4 has not come back. You may unplug it.\nStart "
               "it in "
               "boot-loader "
               "mode (steps 1 to 3) and start this program again to install it again."
            << "Installation error";
    }

    void closeWithoutTheBoardLeavesItsLastWord()
    {
        QFETCH(int, download);
        QFETCH(QString, lastWord);
        QFETCH(QString, barText);
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));
        sm_B->do_download();
        QTRY_VERIFY(inState("B3"));
        // Sends the start of the download together with its outcome. The start is what makes the
        // close below wait.
        happen(happens(Event::DownloadResult, download));
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        QVERIFY(!mainWindow->close());
        QVERIFY(status().contains("The upgrade is being finished."));

        // The close waits for the board as long as the flow does, not longer.
        m_clock->advance(SM_B::returnGiveUpMs - 1);
        QCoreApplication::processEvents();
        QVERIFY(status().contains("The upgrade is being finished."));
        m_clock->advance(1);
        QCOMPARE(plainText(status()), lastWord);
        QCOMPARE(bar()->format(), barText);
        QVERIFY(bar()->isVisible());
        m_clock->advance(CloseGuard::resultInViewMs - 1);
        QVERIFY2(mainWindow->isVisible(), "the last word was not left in view");
        m_clock->advance(1);
        QVERIFY(!mainWindow->isVisible());
        // The text outlives the window's closing. Nothing that happens on the way out may replace
        // the last word by another situation.
        QCOMPARE(plainText(status()), lastWord);
        mainWindow->show();
    }

    // A tool that cannot run is no matter of the cable: the window must not send the user there, and
    // no key may start a polling that could only fail. Next to last: the window keeps saying it.
    void toolThatCannotRunIsNamed()
    {
        // Set as a fact, the same way the program's other situations reach the presenter, so no
        // tool has to be broken for the test.
        m_presenter->update([](StatusPresenter::Facts& f) { f.toolCannotRun = true; });
        const QString text = status();
        QVERIFY2(text.contains("The upgrade tool cannot run on this computer"), qPrintable(text));
        QVERIFY(!buttonEnabled());
        QVERIFY(bar()->isHidden());
        // Q and then R is the sequence that resumes the polling in pollingStopsAndResumes(). Here
        // R must start nothing and neither key may change the text.
        QTest::keyClick(mainWindow, Qt::Key_Q);
        QTest::keyClick(mainWindow, Qt::Key_R);
        QCoreApplication::processEvents();
        QVERIFY(!sm_B->isRunning());
        QCOMPARE(status(), text);
        QVERIFY(!buttonEnabled());
        // Back as the other tests left it, for the common clean-up.
        m_presenter->update([](StatusPresenter::Facts& f) { f.toolCannotRun = false; });
    }

    // Runs last: it closes the main window.
    void closingTheMainWindowEndsTheProgramWhileTheLogWindowIsOpen()
    {
        // An earlier test lost its device during a download; a close would wait for the device to come
        // back and be verified. A device judged and unplugged ends that wait.
        connectDevice(device(36, "2.0.3"));
        // The board has to be judged before it is taken away again: it is a judged board that ends
        // the wait, as described above.
        QTRY_VERIFY(inState("B2"));
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));

        toggleLogWindow();
        QVERIFY(logWindow->dialog()->isVisible());
        // True means that the window closed at once. With an upgrade still running or awaited it
        // would refuse, as closeDuringTheUpgradeSaysSoAndWaits() shows.
        QVERIFY(mainWindow->close());
        // The application quits when no visible top-level window that keeps it running is left
        // (checked here by that rule: the event loop that would quit does not run in this test).
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // The log window is still visible at this point, so it passes only if it does not
            // carry the attribute that keeps the application running.
            QVERIFY2(!(window->isVisible() && window->testAttribute(Qt::WA_QuitOnClose)),
                qPrintable(window->metaObject()->className()));
        }
        toggleLogWindow();
    }
};

// Makes a full QApplication, which the widgets of these tests need, and runs the private slots in
// the order they are declared. The tests that have to come last rely on that order.
QTEST_MAIN(TestWiring)
#include "tst_wiring.moc"
