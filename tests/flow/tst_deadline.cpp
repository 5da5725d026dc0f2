// SPDX-License-Identifier: GPL-3.0-or-later
// The flow's deadlines on a clock the test moves by hand, and on the process's steady clock.
#include "ManualClock.h"
#include "flow/Deadline.h"
#include "flow/FlowClock.h"

#include <QtTest>

#include <map>

class TestDeadline : public QObject
{
    Q_OBJECT

private slots:
    void passesOnceAtItsTime_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("passed"); // each deadline that passed, at the clock's time

        // "<name> <ms>" starts a deadline of that length, "stop <name>", "ms <n>" moves the clock on,
        // "early" is a timer that fires before any time asked for has come.
        QTest::newRow("at its time, once")
            << QStringList { "a 100", "ms 99", "ms 1", "ms 500" } << QStringList { "a at 100" };
        QTest::newRow("a timer that fires early changes nothing")
            << QStringList { "a 100", "early", "ms 99", "early", "ms 1" } << QStringList { "a at 100" };
        QTest::newRow("stopped") << QStringList { "a 100", "ms 50", "stop a", "ms 100" } << QStringList();
        QTest::newRow("started again counts afresh")
            << QStringList { "a 100", "ms 50", "a 100", "ms 99", "ms 1" } << QStringList { "a at 150" };
        QTest::newRow("two on one clock, each at its own time")
            << QStringList { "a 100", "b 30", "ms 200" } << QStringList { "b at 30", "a at 100" };
        QTest::newRow("one stopped, the other still passes")
            << QStringList { "a 100", "b 30", "stop b", "ms 200" } << QStringList { "a at 100" };
    }

    void passesOnceAtItsTime()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, passed);

        ManualClock clock;
        std::map<QString, Deadline*> deadlines;
        QStringList seen;
        const auto deadline = [&](const QString& name) {
            Deadline*& d = deadlines[name];
            if (!d) {
                d = new Deadline(&clock, 0, &clock);
                connect(d, &Deadline::passed, &clock,
                    [&seen, &clock, name] { seen << QStringLiteral("%1 at %2").arg(name).arg(clock.now()); });
            }
            return d;
        };
        for (const QString& step : steps) {
            const QString word = step.section(' ', 0, 0);
            const QString argument = step.section(' ', 1);
            if (word == "ms") {
                clock.advance(argument.toInt());
            } else if (word == "early") {
                emit clock.due();
            } else if (word == "stop") {
                deadline(argument)->stop();
            } else {
                deadline(word)->setLengthMs(argument.toInt());
                deadline(word)->start();
            }
        }
        QCOMPARE(seen, passed);
        for (const auto& [name, d] : deadlines)
            QVERIFY2(!d->isActive(), qPrintable(name));
    }

    // The process's own time: deadlines asked for in any order each pass, once, and none before its time.
    void steadyClockPassesNoneBeforeItsTime()
    {
        SteadyClock clock;
        QElapsedTimer since;
        since.start();
        QMap<int, qint64> passedAfter;
        for (const int length : { 40, 5, 20 }) {
            auto* d = new Deadline(&clock, length, &clock);
            connect(d, &Deadline::passed, &clock, [&passedAfter, &since, length] {
                QVERIFY(!passedAfter.contains(length));
                passedAfter[length] = since.elapsed();
            });
            d->start();
        }
        QTRY_COMPARE(passedAfter.size(), 3);
        for (auto it = passedAfter.cbegin(); it != passedAfter.cend(); ++it)
            QVERIFY2(it.value() >= it.key(),
                qPrintable(QStringLiteral("%1 ms passed after %2 ms").arg(it.key()).arg(it.value())));
        QTest::qWait(60);
        QCOMPARE(passedAfter.size(), 3);
    }
};

QTEST_MAIN(TestDeadline)
#include "tst_deadline.moc"
