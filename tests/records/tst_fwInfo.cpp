// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "TestPaths.h"
#include "platform/WorkingDir.h"
#include "records/FwInfo.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

namespace {

using Pairs = QVector<QPair<QByteArray, QByteArray>>;

const QByteArray beginMarker = QByteArray::fromHex("12472301");
const QByteArray endMarker = QByteArray::fromHex("13472301");

QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

// A 32-byte text field: the text, then zeros.
QByteArray field(const QByteArray& text)
{
    // The text may have at most 32 bytes, or the fields after it shift. At exactly 32 no zero is
    // left, which the row with the unterminated name relies on.
    return text + QByteArray(32 - text.size(), '\0');
}

QByteArray withBytes(QByteArray data, int at, const QByteArray& bytes)
{
    data.replace(at, bytes.size(), bytes);
    return data;
}

// An info block at `at` in erased flash, its end marker right after the pairs.
QByteArray withBlock(QByteArray data, int at, quint8 type, const QByteArray& name, const QByteArray& rev,
    const Pairs& pairs = {})
{
    // The fixed part is 4 marker + 1 type + 3 erased + 32 name + 32 rev = 72 bytes, and each pair
    // adds 64. The end marker thus lands at `at` + 72 + 64 * pairs, the sum that the offsets in
    // the rows below are built on.
    QByteArray block = beginMarker + char(type) + QByteArray::fromHex("ffffff") + field(name) + field(rev);
    for (const auto& pair : pairs)
        block += field(pair.first) + field(pair.second);
    return withBytes(data, at, block + endMarker);
}

QStringList detailList(const FW_Info& info)
{
    QStringList list;
    for (const auto& pair : info.details)
        list << pair.first + QLatin1Char('=') + pair.second;
    return list;
}

// A failed QVERIFY returns only from this helper: the test is marked as failed, but the caller
// runs on. The QFile destructor closes the file, so the bytes are flushed when the helper returns.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Checks the info block parser on images built in memory, then the two functions that read an
// image from a file. The slots with a _data partner run once per row of it, and desiredIsReadOnce
// needs the working directory that initTestCase makes first.
class TestFwInfo : public QObject
{
    Q_OBJECT

private slots:
    // The program makes it at start; the files read and written here live in it.
    void initTestCase() { QVERIFY(workingDir.create()); }

    // The values of a row must follow the column order. Rows that expect an invalid result also
    // expect type 0, empty texts and no details, so a rejected block must leave nothing half
    // filled.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("rev");
        QTest::addColumn<QStringList>("details");
        QTest::addColumn<QStringList>("log");

        const Pairs two = { { "Build date", "2026-12-15" }, { "Hardware", "M4 rev. C" } };
        QTest::newRow("block at 0x200 with two pairs")
            << withBlock(erased(2048), 0x200, 36, "Lumetra M4 firmware", "B2", two) << true << 36
            << "Lumetra M4 firmware"
            << "B2" << QStringList { "Build date=2026-12-15", "Hardware=M4 rev. C" } << QStringList();
        QTest::newRow("no pairs") << withBlock(erased(2048), 0, 36, "fw", "1.0") << true << 36 << "fw"
                                  << "1.0" << QStringList() << QStringList();
        // The end marker at 72 is erased and a new one set at 100, which leaves 100 - 0 - 72 = 28
        // bytes for pairs. That is no whole number of 64-byte pairs, so the block is rejected and
        // the sum is logged.
        QTest::newRow("pair area not a multiple of 64")
            << withBytes(
                   withBlock(erased(2048), 0, 36, "fw", "1.0").replace(72, 4, erased(4)), 100, endMarker)
            << false << 0 << ""
            << "" << QStringList() << QStringList { "index_beg =  0 index_end =  100 nr_of_pair_bytes = 28" };
        // The only end marker is now at 100, before the begin marker at 200. The length comes out
        // as 100 - 200 - 72 = -172, so it has to be a signed value.
        QTest::newRow("end marker before begin")
            << withBytes(
                   withBlock(erased(2048), 200, 36, "fw", "1.0").replace(272, 4, erased(4)), 100, endMarker)
            << false << 0 << ""
            << "" << QStringList()
            << QStringList { "index_beg =  200 index_end =  100 nr_of_pair_bytes = -172" };
        QTest::newRow("begin marker absent")
            << withBytes(erased(2048), 300, endMarker) << false << 0 << ""
            << "" << QStringList() << QStringList { "index_beg =  -1 index_end =  300" };
        QTest::newRow("end marker absent")
            << withBytes(erased(2048), 0x200, beginMarker) << false << 0 << ""
            << "" << QStringList() << QStringList { "index_beg =  512 index_end =  -1" };
        QTest::newRow("erased flash")
            << erased(2048) << false << 0 << ""
            << "" << QStringList() << QStringList { "index_beg =  -1 index_end =  -1" };
        // The data is 4096 bytes long, so it is the marker's position and not the end of the data
        // that makes this fail. Unlike a missing marker, this case logs nothing.
        QTest::newRow("begin marker at 1949")
            << withBlock(erased(4096), 1949, 36, "fw", "1.0") << false << 0 << ""
            << "" << QStringList() << QStringList();
        // The block starts at 1877, so the end marker alone is one byte too far. The next row
        // moves both down by one and is accepted, which fixes 1948 as the last position allowed
        // for it.
        QTest::newRow("end marker at 1949")
            << withBlock(erased(4096), 1949 - 72, 36, "fw", "1.0") << false << 0 << ""
            << "" << QStringList() << QStringList();
        QTest::newRow("end marker at 1948")
            << withBlock(erased(4096), 1948 - 72, 36, "fw", "1.0") << true << 36 << "fw"
            << "1.0" << QStringList() << QStringList();
        QTest::newRow("first begin marker counts")
            << withBytes(withBlock(erased(2048), 0x100, 36, "first", "1"), 0x400, beginMarker) << true << 36
            << "first"
            << "1" << QStringList() << QStringList();
        // All 32 bytes are text, so no zero ends the name. It reads as empty rather than running
        // on into the rev field, and the block stays valid.
        QTest::newRow("name without terminator")
            << withBlock(erased(2048), 0, 36, QByteArray(32, 'N'), "1.0") << true << 36 << ""
            << "1.0" << QStringList() << QStringList();
        QTest::newRow("31-character texts read whole")
            << withBlock(erased(2048), 0, 36, QByteArray(31, 'N'), "1.0", { { QByteArray(31, 'K'), "v" } })
            << true << 36 << QString(31, 'N') << "1.0" << QStringList { QString(31, 'K') + "=v" }
            << QStringList();
        QTest::newRow("pair with empty key stops the list")
            << withBlock(erased(2048), 0, 36, "fw", "1.0", { { "a", "1" }, { "", "2" }, { "c", "3" } })
            << true << 36 << "fw"
            << "1.0" << QStringList { "a=1" } << QStringList();
        QTest::newRow("pair with empty value stops the list")
            << withBlock(erased(2048), 0, 36, "fw", "1.0", { { "a", "" }, { "b", "2" } }) << true << 36
            << "fw"
            << "1.0" << QStringList() << QStringList();
        // 0x23 has no row in the product table and becomes 254. parseOtpInfo reads the same byte
        // as 43, so that correction must stay out of code both parsers share.
        QTest::newRow("type 0x23 is not corrected here")
            << withBlock(erased(2048), 0, 0x23, "fw", "1.0") << true << 254 << "fw"
            << "1.0" << QStringList() << QStringList();
        // The literal is split before the e because a hex escape takes in all hex digits that
        // follow it, and \x9fe would be too large for a char.
        QTest::newRow("texts are UTF-8") << withBlock(erased(2048), 0, 36,
            "Gr\xc3\xb6\xc3\x9f"
            "e",
            "1.0") << true << 36
                                         << QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                                              "e")
                                         << "1.0" << QStringList() << QStringList();
    }

    void parse()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, valid);
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QString, rev);
        QFETCH(QStringList, details);
        QFETCH(QStringList, log);

        LogCapture capture;
        const FW_Info info = parseFwInfo(data);
        QCOMPARE(info.valid, valid);
        QCOMPARE(int(info.product.type), type);
        QCOMPARE(info.name, name);
        QCOMPARE(info.rev, rev);
        QCOMPARE(detailList(info), details);
        QCOMPARE(capture.lines(QtDebugMsg), log);
        // The line above looks at debug messages only; comparing the total count shows that no
        // message of another level came with them.
        QCOMPARE(capture.lines().size(), log.size());
    }

    void readFixedString_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QByteArray("xxAB\0yy", 7) << 2 << "AB";
        QTest::newRow("first byte zero") << QByteArray("\0AB\0", 4) << 0 << "";
        QTest::newRow("zero at index 31") << QByteArray(31, 'a') + '\0' << 0 << QString(31, 'a');
        QTest::newRow("no zero in the field") << QByteArray(40, 'a') << 0 << "";
        QTest::newRow("data ends inside the field") << QByteArray("xxAB") << 2 << "AB";
        QTest::newRow("offset at the end") << QByteArray("AB") << 2 << "";
        QTest::newRow("offset past the end") << QByteArray("AB") << 1000 << "";
        QTest::newRow("negative offset") << QByteArray("AB\0", 3) << -1 << "";
        // Adding the field length to this offset would overflow int, so the bounds check cannot
        // depend on that sum.
        QTest::newRow("largest offset") << QByteArray("AB") << std::numeric_limits<int>::max() << "";
    }

    void readFixedString()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, offset);
        QFETCH(QString, text);
        // The :: is needed because the test slot of the same name hides the free function inside
        // this class.
        QCOMPARE(::readFixedString(data, offset), text);
    }

    // Keys and values are padded to 31 characters, the longest text a terminated field holds, so
    // the colons line up. The last pair gets no line break, and without pairs the text ends right
    // after "Details:".
    void texts()
    {
        const Pairs pairs = { { "Build date", "2026-12-15" }, { QByteArray(31, 'A'), "x" } };
        QCOMPARE(
            parseFwInfo(withBlock(erased(2048), 0x200, 36, "Lumetra M4 firmware", "B2", pairs)).toString(),
            QStringLiteral("FW info:\n"
                           "  Type: ProductInfo: FENN (36)\n"
                           "  Name: Lumetra M4 firmware\n"
                           "  Rev.: B2\n"
                           "  Details:\n"
                           "    Build date                     : 2026-12-15                     \n"
                           "    AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA: x                              "));
        QCOMPARE(parseFwInfo(withBlock(erased(2048), 0, 0x50, "", "")).toString(),
            QStringLiteral("FW info:\n"
                           "  Type: ProductInfo: unknown (254) [50 ff ff ff]\n"
                           "  Name: \n"
                           "  Rev.: \n"
                           "  Details:"));
        QCOMPARE(FW_Info().toString(), QStringLiteral("FW info:\n\tInvalid"));
    }

    // Every prefix of an image with a block: valid exactly when the end marker is complete.
    void truncatedData()
    {
        LogCapture quiet;
        const QByteArray data = withBlock(erased(600), 100, 36, "fw", "1.0", { { "a", "1" }, { "b", "2" } });
        // Block start 100, fixed part 72, two pairs 128 and end marker 4 make 304. At 303 bytes
        // the end marker is one byte short and the result must be invalid.
        const int end = 100 + 72 + 128 + 4;
        for (int size = 0; size <= data.size(); ++size)
            QCOMPARE(parseFwInfo(data.left(size)).valid, size >= end);
    }

    // Data from a device may be anything; no content may make the parser read outside it.
    void arbitraryBytes()
    {
        LogCapture quiet;
        QRandomGenerator random(4321);
        for (int round = 0; round < 2000; ++round) {
            QByteArray data(int(random.bounded(2100)), '\0');
            for (char& byte : data)
                byte = char(random.bounded(256));
            if (data.size() >= 4) {
                // Random bytes alone would hardly ever hold both markers, and the code behind the
                // marker search would go untested. bounded(size - 3) gives 0 to size - 4, so a
                // marker always fits. The end marker goes in second and may overwrite part of the
                // begin marker.
                data.replace(int(random.bounded(data.size() - 3)), 4, beginMarker);
                data.replace(int(random.bounded(data.size() - 3)), 4, endMarker);
            }
            const FW_Info info = parseFwInfo(data);
            QVERIFY(info.valid || info.details.isEmpty());
        }
    }

    void readEmbeddedImage()
    {
        LogCapture capture;
        const FW_Info info = readFwInfoFile(QString::fromUtf8(lumetraEmbeddedFirmwareBin));
        QVERIFY(info.valid);
        QCOMPARE(int(info.product.type), 36);
        QCOMPARE(info.rev, QStringLiteral("2.1.0"));
        QCOMPARE(info.name, QStringLiteral("Lumetra M4 firmware"));
        QCOMPARE(info.details.size(), 3);
        QCOMPARE(capture.lines(), QStringList());

        const FW_Info missing = readFwInfoFile(QStringLiteral("/nonexistent/firmware.bin"));
        QVERIFY(!missing.valid);
        QCOMPARE(capture.lines(), QStringList());
    }

    void desiredIsReadOnce()
    {
        // The record is read once per process: a second run of this test in the same process has
        // nothing left to read.
        if (std::exchange(m_desiredRead, true))
            QSKIP("the embedded image's record was read by an earlier run of this test");
        const QString path = workingFilePath(firmwareBinName);
        // QFile::copy does not overwrite, so this fails if the working directory already has a
        // file of this name.
        QVERIFY(QFile::copy(QString::fromUtf8(lumetraEmbeddedFirmwareBin), path));

        LogCapture capture;
        const FW_Info& first = desiredFwInfo();
        QCOMPARE(first.rev, QStringLiteral("2.1.0"));
        QCOMPARE(int(first.product.type), 36);
        QCOMPARE(capture.lines(), QStringList { "Reading desired FW_Info from  \"" + path + "\"" });

        // A changed image is not read again.
        QVERIFY(QFile::remove(path));
        // The new image is valid but differs in type, name and rev, so a second read would show up
        // as rev 9.9 and not as a failed parse.
        writeFile(path, withBlock(erased(2048), 0, 43, "other", "9.9"));
        capture.clear();
        const FW_Info& again = desiredFwInfo();
        // Equal addresses show that both calls return the same object, not just equal values.
        QCOMPARE(&again, &first);
        QCOMPARE(again.rev, QStringLiteral("2.1.0"));
        QCOMPARE(capture.lines(), QStringList());
    }

private:
    bool m_desiredRead = false;
};

QTEST_MAIN(TestFwInfo)
#include "tst_fwInfo.moc"
