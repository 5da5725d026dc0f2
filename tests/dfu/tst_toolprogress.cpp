// SPDX-License-Identifier: GPL-3.0-or-later
// Reading dfu-util's own progress from its output as the pipe hands it over. The fixtures in progress/
// are the standard output of the real dfu-util 0.11 against the emulated boot-loader (a 10 KiB image:
// five transfer blocks), byte for byte.

#include "TestPaths.h"
#include "dfu/ToolProgress.h"

#include <QFile>
#include <QtTest>

namespace {

QByteArray fixture(const char* name)
{
    QFile file(QString::fromLatin1(lumetraTestsSourceDir) + QStringLiteral("/dfu/progress/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pieces of `size` bytes, as a pipe might hand them over.
QList<QByteArray> pieces(const QByteArray& bytes, int size)
{
    QList<QByteArray> result;
    for (int at = 0; at < bytes.size(); at += size)
        result << bytes.mid(at, size);
    return result;
}

// Pieces cut just before each carriage return, so that every frame arrives whole but unterminated.
QList<QByteArray> frames(const QByteArray& bytes)
{
    QList<QByteArray> result;
    int start = 0;
    for (int at = bytes.indexOf('\r', 1); at >= 0; at = bytes.indexOf('\r', at + 1)) {
        result << bytes.mid(start, at - start);
        start = at;
    }
    result << bytes.mid(start);
    return result;
}

QString describe(const QVector<ProgressReport>& reports)
{
    QStringList words;
    for (const ProgressReport& report : reports) {
        const char* phase = report.phase == TransferPhase::Erase ? "E"
            : report.phase == TransferPhase::Upload              ? "U"
                                                                 : "D";
        words << QString::fromLatin1(phase) + QString::number(report.percent);
    }
    return words.join(QLatin1Char(' '));
}

const QString downloadReports = QStringLiteral("E0 E20 E40 E60 E80 E100 D0 D20 D40 D60 D80 D100");
const QString uploadReports = QStringLiteral("U0 U20 U40 U60 U80 U100");

} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class TestToolProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(fixture("download-0.11.out").contains("\rDownload\t["));
        QVERIFY(fixture("upload-0.11.out").contains("\rUpload\t["));
    }

    void reportsFramesAsTheyArrive_data()
    {
        QTest::addColumn<QList<QByteArray>>("input");
        QTest::addColumn<QStringList>("afterEachPiece"); // the reports completed by each piece

        const QByteArray download = fixture("download-0.11.out");
        const QByteArray upload = fixture("upload-0.11.out");
        QTest::newRow("download, in one piece")
            << QList<QByteArray> { download } << QStringList { downloadReports };
        QTest::newRow("upload, in one piece")
            << QList<QByteArray> { upload } << QStringList { uploadReports };

        // A frame is reported as soon as it is whole, not only when the next one starts: the tool may
        // take seconds for the next block.
        QList<QByteArray> uploadFrames = frames(upload);
        QStringList perFrame { QString() }; // the banner and the device's lines
        for (const QString& report : uploadReports.split(QLatin1Char(' ')))
            perFrame << report; // the last piece also holds "\nUpload done.\n"
        QTest::newRow("upload, one frame per read") << uploadFrames << perFrame;

        QTest::newRow("a percentage cut across two reads")
            << QList<QByteArray> { "\rDownload\t[===========              ]  4", "5%        4608 bytes" }
            << QStringList { QString(), "D45" };
        QTest::newRow("a frame is not whole before its last word")
            << QList<QByteArray> { "\rErase   \t[=====                    ]  20%         2048 byt", "es",
                   "\rErase   \t[==========               ]  40%         4096 bytes\nErase    done.\n" }
            << QStringList { QString(), "E20", "E40" };
        QTest::newRow("carriage return and line feed after the last frame")
            << QList<QByteArray> { "\rUpload\t[=========================] 100%          512 bytes\r\n"
                                   "Upload done.\r\n" }
            << QStringList { "U100" };
        QTest::newRow("a percentage over 100 is capped")
            << QList<QByteArray> { "\rUpload\t[=========================] 250%          512 bytes\n" }
            << QStringList { "U100" };
        QTest::newRow("what is not a progress frame") << QList<QByteArray> {
            "Found DFU: [0483:df11] ver=2200, devnum=7, cfg=1, intf=0, path=\"1-1\", alt=0, "
            "name=\"@Internal Flash  /0x08000000/04*016Kg\", serial=\"3276365D3231\"\n",
            "Downloading element to address = 0x08000000, size = 10240\n",
            "dfu-util: Error during download get_status\n", "\rVerify\t[=====] 20% 2048 bytes\n",
            "Download\t[=====] 20% bytes\n"
        } << QStringList { QString(), QString(), QString(), QString(), QString() };
        // Output that never ends a line is not kept without bound; frames after it are still read.
        QTest::newRow("a long run of output without line ends")
            << QList<QByteArray> { QByteArray(4000, 'x'), QByteArray(4000, 'y'),
                   "\rDownload\t[=====                    ]  20%         2048 bytes" }
            << QStringList { QString(), QString(), "D20" };
    }

    void reportsFramesAsTheyArrive()
    {
        QFETCH(QList<QByteArray>, input);
        QFETCH(QStringList, afterEachPiece);
        QCOMPARE(input.size(), afterEachPiece.size());
        ToolProgressParser parser;
        for (int i = 0; i < input.size(); ++i)
            QCOMPARE(describe(parser.feed(input.at(i))), afterEachPiece.at(i));
    }

    // However the pipe cuts the real output, the same frames come out, in order.
    void sameReportsForEveryCut_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("pieceSize"); // 0: just before each carriage return
        QTest::addColumn<QString>("reports");
        for (const int size : { 1, 2, 7, 61, 64, 4096, 0 }) {
            QTest::addRow("download, pieces of %d", size)
                << fixture("download-0.11.out") << size << downloadReports;
            QTest::addRow("upload, pieces of %d", size)
                << fixture("upload-0.11.out") << size << uploadReports;
        }
    }

    void sameReportsForEveryCut()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, pieceSize);
        QFETCH(QString, reports);
        ToolProgressParser parser;
        QVector<ProgressReport> all;
        for (const QByteArray& piece : pieceSize > 0 ? pieces(output, pieceSize) : frames(output))
            all += parser.feed(piece);
        QCOMPARE(describe(all), reports);
    }

    // The one figure for the whole transfer: erase, then write, each half of a download; a read-back
    // alone. Only rises are passed on.
    void overallFigure_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QList<int>>("heard");

        QTest::newRow("real download")
            << fixture("download-0.11.out") << QList<int> { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 };
        QTest::newRow("real upload") << fixture("upload-0.11.out") << QList<int> { 0, 20, 40, 60, 80, 100 };
        // A second element of a DfuSe file starts its own erase: the bar does not go back.
        QTest::newRow("a second erase after a write")
            << QByteArray("\rErase   \t[=========================] 100%        10240 bytes\n"
                          "\rDownload\t[============             ]  50%         5120 bytes"
                          "\rErase   \t[=====                    ]  20%         2048 bytes"
                          "\rDownload\t[=========================] 100%        10240 bytes\n")
            << QList<int> { 50, 75, 100 };
        QTest::newRow("no progress printed")
            << QByteArray("Opening DFU capable USB device...\n") << QList<int> {};
    }

    void overallFigure()
    {
        QFETCH(QByteArray, output);
        QFETCH(QList<int>, heard);
        QList<int> got;
        TransferProgress progress([&got](int percent) { got << percent; });
        for (const QByteArray& piece : pieces(output, 5))
            progress.feed(piece);
        QCOMPARE(got, heard);
        QCOMPARE(progress.percent(), heard.isEmpty() ? -1 : heard.last());
    }
};

QTEST_MAIN(TestToolProgress)
#include "tst_toolprogress.moc"
