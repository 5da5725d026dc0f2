// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window and Q or Escape while an upgrade runs: what waits, what the window is told, and when
// the request is carried out, as the upgrade's steps are reported to the guard.
#include "ManualClock.h"
#include "app/CloseGuard.h"
#include "platform/SessionEndHold.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

// The main window as far as the guard sees it: it can be closed and takes key presses.
class Window : public QWidget
{
public:
    QStringList keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys << QKeySequence(event->key()).toString(); }
};

} // namespace

class TestCloseGuard : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_clock = std::make_unique<ManualClock>();
        m_window = std::make_unique<Window>();
        m_window->show();
        m_guard = new CloseGuard(m_window.get(), m_clock.get());
    }

    void cleanup()
    {
        m_window.reset();
        m_clock.reset();
    }

    void requestWaitsForTheResult_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("waits");

        // Outside an upgrade the request acts at once, as ever.
        QTest::newRow("close, nothing under way") << QStringList() << "close" << QStringList() << false;
        QTest::newRow("Escape, nothing under way") << QStringList() << "escape" << QStringList() << false;
        QTest::newRow("close, checked earlier")
            << QStringList { "download", "written", "back", "check", "checked" } << "close" << QStringList()
            << false;
        // A download that never ran holds nothing up.
        QTest::newRow("close after a dropped download")
            << QStringList { "download", "dropped" } << "close" << QStringList() << false;
        // Another board in the written one's place is no reason to wait once it is judged: only the
        // written board's return is.
        QTest::newRow("close when the written board is back, no check")
            << QStringList { "download", "written", "back" } << "close" << QStringList() << false;
        // During the download, while the board comes back, and during its check.
        QTest::newRow("close during the download")
            << QStringList { "download" } << "close" << QStringList { "written", "check", "checked" } << true;
        QTest::newRow("Q during the download")
            << QStringList { "download" } << "q" << QStringList { "written", "check", "checked" } << true;
        QTest::newRow("Escape while the board comes back")
            << QStringList { "download", "written" } << "escape" << QStringList { "check", "checked" }
            << true;
        QTest::newRow("close during the check") << QStringList { "download", "written", "back", "check" }
                                                << "close" << QStringList { "checked" } << true;
        QTest::newRow("close during the download, dropped after all")
            << QStringList { "download" } << "close" << QStringList { "dropped" } << true;
        QTest::newRow("close while the board comes back, the flow stopped")
            << QStringList { "download", "written" } << "close" << QStringList { "stopped" } << true;
        // The flow's limit on the board's return ends only that wait: not a download's, nor a check's.
        QTest::newRow("close during the download, the return given up before it ended")
            << QStringList { "download" } << "close" << QStringList { "given up", "written", "given up" }
            << true;
        QTest::newRow("close during the check, the return given up")
            << QStringList { "download", "written", "back", "check" } << "close"
            << QStringList { "given up", "checked" } << true;
    }

    void requestWaitsForTheResult()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, request);
        QFETCH(QStringList, after);
        QFETCH(bool, waits);

        QSignalSpy started(m_guard, &CloseGuard::finishingStarted);
        QSignalSpy ended(m_guard, &CloseGuard::finishingEnded);
        for (const QString& step : before)
            go(step);

        const bool closing = request == "close";
        if (closing) {
            QCOMPARE(m_window->close(), !waits);
        } else {
            QTest::keyClick(m_window.get(), request == "q" ? Qt::Key_Q : Qt::Key_Escape);
        }
        QCOMPARE(m_guard->finishing(), waits);
        QCOMPARE(started.count(), waits ? 1 : 0);
        const QStringList keyPressed = { request == "q" ? "Q" : "Esc" };
        if (!waits) {
            QCOMPARE(m_window->isVisible(), !closing);
            QCOMPARE(m_window->keys, closing ? QStringList() : keyPressed);
            return;
        }

        // A second request changes nothing while the first waits.
        QVERIFY(!m_window->close());
        for (const QString& step : after) {
            QVERIFY2(m_window->isVisible(), qPrintable(step));
            QVERIFY(m_window->keys.isEmpty());
            QCOMPARE(ended.count(), 0);
            go(step);
        }
        QCOMPARE(ended.count(), 1);
        // The close outranks the key; the result stays in view for a moment before the window goes.
        m_clock->advance(CloseGuard::resultInViewMs - 1);
        QVERIFY(m_window->isVisible());
        m_clock->advance(1);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(m_window->keys, QStringList());
        QVERIFY(!m_guard->finishing());
    }

    void keyWaitsForTheResultWithoutAClose()
    {
        go("download");
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QVERIFY(m_window->keys.isEmpty());
        go("written");
        go("check");
        QVERIFY(m_window->keys.isEmpty());
        go("checked");
        // The key itself, now that it may act; the window stays.
        QTRY_COMPARE(m_window->keys, QStringList { "Esc" });
        QVERIFY(m_window->isVisible());
        QVERIFY(!m_guard->finishing());
    }

    // A written board that never comes back: the flow gives up waiting, and the request is then carried
    // out. A close says first that it goes without the board, and its last word stays in view as a result
    // does.
    void boardThatDoesNotComeBackEndsTheWaitAtItsLimit_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("close") << "close";
        QTest::newRow("Escape") << "escape";
    }

    void boardThatDoesNotComeBackEndsTheWaitAtItsLimit()
    {
        QFETCH(QString, request);
        const bool closing = request == "close";
        QSignalSpy withoutReturn(m_guard, &CloseGuard::closingWithoutReturn);
        QStringList order;
        connect(m_guard, &CloseGuard::closingWithoutReturn, m_guard, [&order] { order << "without return"; });
        connect(m_guard, &CloseGuard::finishingEnded, m_guard, [&order] { order << "ended"; });
        go("download");
        go("written");
        if (closing)
            QVERIFY(!m_window->close());
        else
            QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QVERIFY(m_window->isVisible());
        QVERIFY(m_guard->finishing());
        go("given up");
        QVERIFY(!m_guard->finishing());
        const QStringList expected
            = closing ? QStringList { "without return", "ended" } : QStringList { "ended" };
        QCOMPARE(order, expected);
        QCOMPARE(withoutReturn.count(), closing ? 1 : 0);
        if (!closing) {
            QTRY_COMPARE(m_window->keys, QStringList { "Esc" });
            return;
        }
        m_clock->advance(CloseGuard::resultInViewMs - 1);
        QVERIFY2(m_window->isVisible(), "the last word was not left in view");
        m_clock->advance(1);
        QVERIFY(!m_window->isVisible());
    }

    // Logging off or shutting down waits exactly while a close would.
    void sessionEndIsHeldDuringTheUpgrade_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<bool>>("held");
        QTest::newRow("download, restart, check") << QStringList { "download", "written", "back", "check",
            "checked" } << QList<bool> { true, true, false, true, false };
        QTest::newRow("download that never reached the board")
            << QStringList { "download", "dropped" } << QList<bool> { true, false };
        QTest::newRow("flow stopped while the board restarts")
            << QStringList { "download", "written", "stopped" } << QList<bool> { true, true, false };
        QTest::newRow("the board's return given up")
            << QStringList { "download", "written", "given up" } << QList<bool> { true, true, false };
    }

    void sessionEndIsHeldDuringTheUpgrade()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, held);
        const auto* hold = m_window->findChild<SessionEndHold*>();
        QVERIFY(hold);
        QVERIFY(!hold->isHeld());
        for (int i = 0; i < steps.size(); ++i) {
            go(steps.at(i));
            QVERIFY2(hold->isHeld() == held.at(i), qPrintable(steps.at(i)));
        }
    }

private:
    void go(const QString& step)
    {
        if (step == "download")
            m_guard->downloadStarted();
        else if (step == "written")
            m_guard->downloadEnded(true);
        else if (step == "dropped")
            m_guard->downloadEnded(false);
        else if (step == "back")
            m_guard->writtenBoardBack();
        else if (step == "check")
            m_guard->checkStarted();
        else if (step == "checked")
            m_guard->checkEnded();
        else if (step == "stopped")
            m_guard->flowStopped();
        else if (step == "given up")
            m_guard->returnGivenUp();
        else
            QFAIL(qPrintable(step));
    }

    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<Window> m_window;
    CloseGuard* m_guard = nullptr; // owned by the window
};

QTEST_MAIN(TestCloseGuard)
#include "tst_closeguard.moc"
