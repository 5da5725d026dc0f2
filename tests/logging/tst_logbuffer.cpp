// SPDX-License-Identifier: GPL-3.0-or-later
#include "logging/LogBuffer.h"

#include <QDateTime>
#include <QtTest>

// Checks that a log buffer bounded in bytes gives up its oldest lines first, and that a logged
// time is written as local time of day. The data functions supply rows, and the test of the same
// name runs once a row. The buffer rows build a new buffer, fill it, read its drop counters and
// then empty it, so no state passes between rows.
class TestLogBuffer : public QObject
{
    Q_OBJECT

private slots:
    // A line costs 64 bytes plus two a character; the texts below are 5 characters: 74 bytes.
    void keepsTheLatestWithinItsSize_data()
    {
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<QStringList>("appended"); // logged at times 1, 2, 3, …
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<qint64>("lastDroppedTime");

        // Costs 64 + 2 * 100 = 264 bytes, more than the 148 it is tried against below.
        const QString longLine(100, QLatin1Char('x'));
        QTest::newRow("within the size") << qint64(1000) << QStringList { "line1", "line2", "line3" }
                                         << QStringList { "line1", "line2", "line3" } << 0 << qint64(0);
        // Two lines cost 2 * 74 = 148, so the limit itself still fits.
        QTest::newRow("exactly the size") << qint64(148) << QStringList { "line1", "line2" }
                                          << QStringList { "line1", "line2" } << 0 << qint64(0);
        QTest::newRow("oldest dropped first") << qint64(148) << QStringList { "line1", "line2", "line3" }
                                              << QStringList { "line2", "line3" } << 1 << qint64(1);
        // Five lines cost 370 bytes; dropping three leaves 148, and the third was logged at time
        // 3.
        QTest::newRow("many dropped")
            << qint64(148) << QStringList { "line1", "line2", "line3", "line4", "line5" }
            << QStringList { "line4", "line5" } << 3 << qint64(3);
        QTest::newRow("a line larger than the size is kept alone")
            << qint64(148) << QStringList { "line1", "line2", longLine } << QStringList { longLine } << 2
            << qint64(2);
    }

    void keepsTheLatestWithinItsSize()
    {
        QFETCH(qint64, capacity);
        QFETCH(QStringList, appended);
        QFETCH(QStringList, kept);
        QFETCH(int, dropped);
        QFETCH(qint64, lastDroppedTime);

        LogBuffer buffer(capacity);
        // Incremented before use, so the first line gets time 1 and 0 can stand for nothing
        // dropped.
        qint64 time = 0;
        for (const QString& text : appended)
            buffer.append({ ++time, QtInfoMsg, text });
        // The counters must be read before take(), which resets the count.
        QCOMPARE(buffer.droppedCount(), dropped);
        QCOMPARE(buffer.lastDroppedTime(), lastDroppedTime);
        QStringList texts;
        for (const LogLine& line : buffer.take())
            texts << line.text;
        QCOMPARE(texts, kept);
        // Taken: empty again, with nothing dropped.
        QCOMPARE(buffer.droppedCount(), 0);
        QVERIFY(buffer.take().empty());
    }

    void timeOfDayToTheMillisecond_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");

        QTest::newRow("afternoon") << QTime(15, 4, 5, 123) << "15:04:05.123";
        QTest::newRow("just after midnight") << QTime(0, 0, 0, 7) << "00:00:00.007";
    }

    void timeOfDayToTheMillisecond()
    {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        // Built from local time, so the expected text holds in whatever time zone the test runs.
        QCOMPARE(logTimeText(QDateTime(QDate(2026, 12, 15), time).toMSecsSinceEpoch()), text);
    }
};

QTEST_APPLESS_MAIN(TestLogBuffer)
#include "tst_logbuffer.moc"
