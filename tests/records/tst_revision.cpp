// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/Revision.h"

#include <QtTest>

// Checks compareRevisions() against a table of revision pairs. QtTest calls compare_data() to fill
// the table, then runs compare() once per row. The metatype declaration lets RevisionOrder be
// stored in a QVariant, which the table's third column needs. No row needs an application object,
// so the main macro creates none.
Q_DECLARE_METATYPE(RevisionOrder)

class TestRevision : public QObject
{
    Q_OBJECT

private slots:
    void compare_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<QString>("embedded");
        QTest::addColumn<RevisionOrder>("order");

        QTest::newRow("same") << "2.1.0"
                              << "2.1.0" << RevisionOrder::Same;
        // The result describes the board's revision relative to the embedded one. The first
        // differing part decides: 0 against 1 gives Older, although 9 is greater than 0 in the
        // last part.
        QTest::newRow("older patch") << "2.0.9"
                                     << "2.1.0" << RevisionOrder::Older;
        QTest::newRow("newer major") << "3.0.0"
                                     << "2.1.0" << RevisionOrder::Newer;
        // Numbers, not text: "2.10.0" sorts before "2.9.0" as text.
        QTest::newRow("two-digit minor is newer") << "2.10.0"
                                                  << "2.9.0" << RevisionOrder::Newer;
        QTest::newRow("two-digit minor is older") << "2.9.0"
                                                  << "2.10.0" << RevisionOrder::Older;
        // A missing part counts as 0.
        QTest::newRow("trailing zero part") << "2.1"
                                            << "2.1.0" << RevisionOrder::Same;
        QTest::newRow("longer and newer") << "2.1.0.1"
                                          << "2.1.0" << RevisionOrder::Newer;
        QTest::newRow("leading zeros") << "02.01.00"
                                       << "2.1.0" << RevisionOrder::Same;
        QTest::newRow("empty board revision") << ""
                                              << "2.1.0" << RevisionOrder::Unknown;
        QTest::newRow("words") << "N/A"
                               << "2.1.0" << RevisionOrder::Unknown;
        QTest::newRow("suffix") << "2.1.0-beta"
                                << "2.1.0" << RevisionOrder::Unknown;
        // An empty part between dots is not read as 0; it makes the whole revision unreadable.
        QTest::newRow("empty part") << "2..1"
                                    << "2.1.0" << RevisionOrder::Unknown;
        // Number conversions such as QString::toInt() accept a leading plus, which would make this
        // row Newer.
        QTest::newRow("sign") << "+3.0.0"
                              << "2.1.0" << RevisionOrder::Unknown;
        // Equal texts are Same even where neither is numeric, so equality takes precedence over
        // Unknown.
        QTest::newRow("same words") << "beta"
                                    << "beta" << RevisionOrder::Same;
    }

    void compare()
    {
        QFETCH(QString, board);
        QFETCH(QString, embedded);
        QFETCH(RevisionOrder, order);
        QCOMPARE(compareRevisions(board, embedded), order);
    }
};

QTEST_APPLESS_MAIN(TestRevision)
#include "tst_revision.moc"
