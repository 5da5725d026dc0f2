// SPDX-License-Identifier: GPL-3.0-or-later
// Closing the window and Q or Escape while an upgrade runs, against a flow of plain states that carry
// the flow's labels: what waits, what the window is told, and when the request is carried out.
#include "app/CloseGuard.h"
#include "platform/SessionEndHold.h"

#include <QAbstractTransition>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QState>
#include <QStateMachine>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

const QStringList labels = { "B1", "B2", "B3", "B4", "B6", "B7", "B8", "B9" };

// Moves the test flow to the state with its label.
class GotoEvent : public QEvent
{
public:
    static QEvent::Type kind()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    explicit GotoEvent(const QString& label)
        : QEvent(kind())
        , label(label)
    {
    }
    const QString label;
};

class GotoTransition : public QAbstractTransition
{
public:
    explicit GotoTransition(const QString& label)
        : m_label(label)
    {
    }

protected:
    bool eventTest(QEvent* event) override
    {
        return event->type() == GotoEvent::kind() && static_cast<GotoEvent*>(event)->label == m_label;
    }
    void onTransition(QEvent*) override { }

private:
    QString m_label;
};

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
        m_window = std::make_unique<Window>();
        m_window->show();
        m_flow = std::make_unique<QStateMachine>();
        QMap<QString, QState*> states;
        for (const QString& label : labels) {
            auto* state = new QState(m_flow.get());
            state->setObjectName(label + QStringLiteral(": test state"));
            states.insert(label, state);
        }
        for (QState* from : qAsConst(states)) {
            for (const QString& label : labels) {
                auto* transition = new GotoTransition(label);
                transition->setTargetState(states.value(label));
                from->addTransition(transition);
            }
        }
        m_flow->setInitialState(states.value("B1"));
        m_guard = new CloseGuard(m_window.get(), m_flow.get());
        m_flow->start();
        QTRY_VERIFY(m_flow->isRunning());
    }

    void cleanup()
    {
        m_flow.reset();
        m_window.reset();
    }

    void requestWaitsForTheResult_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("waits");

        // Outside an upgrade the request acts at once, as ever.
        QTest::newRow("close, device judged") << QStringList { "B2" } << "close" << QStringList() << false;
        QTest::newRow("Escape, no device") << QStringList() << "escape" << QStringList() << false;
        QTest::newRow("close, verified earlier")
            << QStringList { "B4", "B6" } << "close" << QStringList() << false;
        // During the download, while the device comes back, and during the verification.
        QTest::newRow("close during the download")
            << QStringList { "B2", "B3" } << "close" << QStringList { "B1", "B4", "B6" } << true;
        QTest::newRow("Q during the download")
            << QStringList { "B2", "B3" } << "q" << QStringList { "B1", "B4", "B7" } << true;
        QTest::newRow("Escape while the device comes back")
            << QStringList { "B2", "B3", "B1" } << "escape" << QStringList { "B4", "B6" } << true;
        QTest::newRow("close during the verification")
            << QStringList { "B4" } << "close" << QStringList { "B7" } << true;
        // The download did not take: the device is back with its old revision.
        QTest::newRow("close, download failed")
            << QStringList { "B2", "B3" } << "close" << QStringList { "B1", "B2" } << true;
    }

    void requestWaitsForTheResult()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, request);
        QFETCH(QStringList, after);
        QFETCH(bool, waits);

        QSignalSpy started(m_guard, &CloseGuard::finishingStarted);
        QSignalSpy ended(m_guard, &CloseGuard::finishingEnded);
        for (const QString& label : before)
            go(label);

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
        for (const QString& label : after) {
            QVERIFY2(m_window->isVisible(), qPrintable(label));
            QVERIFY(m_window->keys.isEmpty());
            QCOMPARE(ended.count(), 0);
            go(label);
        }
        QCOMPARE(ended.count(), 1);
        // The close outranks the key; the result stays in view for a moment before the window goes.
        QVERIFY(m_window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), CloseGuard::resultInViewMs + 5000);
        QCOMPARE(m_window->keys, QStringList());
        QVERIFY(!m_guard->finishing());
    }

    void keyWaitsForTheResultWithoutAClose()
    {
        go("B3");
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QVERIFY(m_window->keys.isEmpty());
        go("B1");
        go("B4");
        QVERIFY(m_window->keys.isEmpty());
        go("B6");
        // The key itself, now that it may act; the window stays.
        QTRY_COMPARE(m_window->keys, QStringList { "Esc" });
        QVERIFY(m_window->isVisible());
        QVERIFY(!m_guard->finishing());
    }

    void flowStoppedEndsTheWait()
    {
        go("B3");
        QVERIFY(!m_window->close());
        m_flow->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), CloseGuard::resultInViewMs + 5000);
    }

    // Logging off or shutting down waits exactly while a close would.
    void sessionEndIsHeldDuringTheUpgrade_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<bool>>("held");
        QTest::newRow("download, return, verification, result")
            << QStringList { "B2", "B3", "B1", "B4", "B6" } << QList<bool> { false, true, true, true, false };
        QTest::newRow("the download did not take")
            << QStringList { "B3", "B1", "B2" } << QList<bool> { true, true, false };
        QTest::newRow("verification differs") << QStringList { "B4", "B7" } << QList<bool> { true, false };
        QTest::newRow("no upgrade") << QStringList { "B8", "B1", "B9" }
                                    << QList<bool> { false, false, false };
    }

    void sessionEndIsHeldDuringTheUpgrade()
    {
        QFETCH(QStringList, labels);
        QFETCH(QList<bool>, held);
        const auto* hold = m_window->findChild<SessionEndHold*>();
        QVERIFY(hold);
        for (int i = 0; i < labels.size(); ++i) {
            go(labels.at(i));
            QVERIFY2(hold->isHeld() == held.at(i), qPrintable(labels.at(i)));
        }
    }

    void stoppingTheFlowReleasesTheSessionEnd()
    {
        go("B3");
        QVERIFY(m_window->findChild<SessionEndHold*>()->isHeld());
        m_flow->stop();
        QTRY_VERIFY(!m_window->findChild<SessionEndHold*>()->isHeld());
    }

private:
    void go(const QString& label)
    {
        m_flow->postEvent(new GotoEvent(label));
        QTRY_VERIFY2(m_flow->configuration().size() == 1
                && (*m_flow->configuration().cbegin())->objectName().startsWith(label),
            qPrintable(label));
    }

    std::unique_ptr<Window> m_window;
    std::unique_ptr<QStateMachine> m_flow;
    CloseGuard* m_guard = nullptr; // owned by the window
};

QTEST_MAIN(TestCloseGuard)
#include "tst_closeguard.moc"
