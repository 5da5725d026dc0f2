// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "records/OtpInfo.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray marker = QByteArray::fromHex("11472301");
const QByteArray erasedAux = QByteArray::fromHex("ffffff");
// Expected where no record was read: the extra bytes are then all zero.
const QByteArray noExtra(8, '\0');

QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

// The extra bytes of a record at `at` are at+8 .. at+15, so that a wrong record shows.
QByteArray extraFor(int at)
{
    // The values are cut to one byte, so the record at 496 carries 0xF8 to 0xFF.
    QByteArray extra;
    for (int i = 0; i < 8; ++i)
        extra.append(char(at + 8 + i));
    return extra;
}

// A record is 16 bytes: 4 marker, 1 type, 3 aux and 8 extra. The block keeps its size only if the
// whole record fits, which holds for the offsets used here.
QByteArray withRecord(QByteArray block, int at, quint8 type, const QByteArray& aux = erasedAux)
{
    block.replace(at, 16, marker + char(type) + aux + extraFor(at));
    return block;
}

QByteArray withBytes(QByteArray block, int at, const QByteArray& bytes)
{
    block.replace(at, bytes.size(), bytes);
    return block;
}

QByteArray extraOf(const OTP_Info& info)
{
    return QByteArray(reinterpret_cast<const char*>(info.extra.data()), int(info.extra.size()));
}

} // namespace

// Checks how the last marker in a block decides the result. The parse rows cover position, length
// and type byte, truncatedBlocks and arbitraryBytes vary the input in bulk, and readFile adds the
// step from a file. Three outcomes are kept apart: a valid record, a blank block and a block that
// is neither.
class TestOtpInfo : public QObject
{
    Q_OBJECT

private slots:
    // A block is blank when no byte differs from 0xFF, which an empty block meets as well. A
    // single other byte clears the flag even if there is no marker.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("blank");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rawType");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QStringList>("log");

        const QString invalid = QStringLiteral("ProductInfo: invalid (0)");
        QTest::newRow("erased block")
            << erased(512) << false << true << 0 << 0 << noExtra << invalid << QStringList();
        QTest::newRow("empty block") << QByteArray() << false << true << 0 << 0 << noExtra << invalid
                                     << QStringList();
        QTest::newRow("one byte written, no marker")
            << withBytes(erased(512), 300, QByteArray(1, '\0')) << false << false << 0 << 0 << noExtra
            << invalid << QStringList();
        QTest::newRow("record at 0") << withRecord(erased(512), 0, 0x24) << true << false << 36 << 36
                                     << extraFor(0) << "ProductInfo: FENN (36)" << QStringList();
        QTest::newRow("aux bytes in use")
            << withRecord(erased(512), 0, 0x24, QByteArray::fromHex("01ff02")) << true << false << 36 << 36
            << extraFor(0) << "ProductInfo: FENN (36) [24 01 ff 02]" << QStringList();
        // The record at 16 wins over the one at 0. Its extra bytes 24 to 31 show that the whole
        // record was taken from there, not just the type.
        QTest::newRow("last record counts")
            << withRecord(withRecord(erased(512), 0, 0x24), 16, 0x1E) << true << false << 30 << 30
            << extraFor(16) << "ProductInfo: CORI (30)" << QStringList();
        QTest::newRow("marker only at 8") << withBytes(erased(512), 8, marker) << false << false << 0 << 0
                                          << noExtra << invalid << QStringList();
        // 40 is not a multiple of 16. The search does not go back to the good record at 0, so one
        // stray marker behind it makes the block invalid.
        QTest::newRow("last marker misaligned beats an earlier aligned one")
            << withBytes(withRecord(erased(512), 0, 0x24), 40, marker) << false << false << 0 << 0 << noExtra
            << invalid << QStringList();
        QTest::newRow("record at 496 taken")
            << withRecord(erased(512), 496, 0x24) << true << false << 36 << 36 << extraFor(496)
            << "ProductInfo: FENN (36)" << QStringList();
        // The marker at 512 is still seen and rejects the block, although the record at 0 is good.
        // Cutting the input to 512 bytes before the search would change this result.
        QTest::newRow("marker at 512 not taken")
            << withRecord(withRecord(erased(1024), 0, 0x24), 512, 0x24) << false << false << 0 << 0 << noExtra
            << invalid << QStringList();
        // The record needs bytes 32 to 47, but the block ends after byte 39. The next row has
        // exactly the 48 bytes required.
        QTest::newRow("record cut off by a short block")
            << withRecord(erased(512), 32, 0x24).left(40) << false << false << 0 << 0 << noExtra << invalid
            << QStringList();
        QTest::newRow("record ends exactly with a short block")
            << withRecord(erased(512), 32, 0x24).left(48) << true << false << 36 << 36 << extraFor(32)
            << "ProductInfo: FENN (36)" << QStringList();
        // The corrected value also goes into raw_type, so the result no longer shows that the byte
        // read was 0x23.
        QTest::newRow("0x23 read as 0x2B") << withRecord(erased(512), 0, 0x23) << true << false << 43 << 43
                                           << extraFor(0) << "ProductInfo: GALE (43)" << QStringList();
        // Not valid, but still "unknown" with its byte: never taken for a blank or missing record.
        QTest::newRow("type without row")
            << withRecord(erased(512), 0, 0x50) << false << false << 254 << 0x50 << extraFor(0)
            << "ProductInfo: unknown (254) [50 ff ff ff]"
            << QStringList {
                   "Unknown device type according to OTP info,  \"ProductInfo: unknown (254) [50 ff ff ff]\""
               };
        // The marker is there, so the block is not blank, and the extra bytes are filled in
        // although the record is not valid.
        QTest::newRow("type byte erased")
            << withRecord(erased(512), 0, 0xFF) << false << false << 255 << 255 << extraFor(0)
            << "ProductInfo: undefined (255)"
            << QStringList { "Device not used, has invalid info in its OTP info." };
        QTest::newRow("type byte zero")
            << withRecord(erased(512), 0, 0x00) << false << false << 0 << 0 << extraFor(0) << invalid
            << QStringList { "Device not used, has invalid info in its OTP info." };
    }

    void parse()
    {
        QFETCH(QByteArray, block);
        QFETCH(bool, valid);
        QFETCH(bool, blank);
        QFETCH(int, type);
        QFETCH(int, rawType);
        QFETCH(QByteArray, extra);
        QFETCH(QString, product);
        QFETCH(QStringList, log);

        LogCapture capture;
        const OTP_Info info = parseOtpInfo(block);
        QCOMPARE(info.valid, valid);
        QCOMPARE(info.blank, blank);
        QCOMPARE(int(info.product.type), type);
        QCOMPARE(info.product.raw_type, rawType);
        QCOMPARE(extraOf(info), extra);
        QCOMPARE(info.product.toString(), product);
        QCOMPARE(capture.lines(), log);
        // The comparison above ignores the level; here each message must be an info message.
        for (const auto& entry : capture.entries())
            QCOMPARE(entry.type, QtInfoMsg);
    }

    // Every length of a block whose only record sits at 496: the record counts only when whole.
    void truncatedBlocks()
    {
        const QByteArray block = withRecord(erased(512), 496, 0x24);
        for (int size = 0; size <= block.size(); ++size) {
            const OTP_Info info = parseOtpInfo(block.left(size));
            QCOMPARE(info.valid, size == 512);
            // Up to 496 bytes the block holds nothing but 0xFF and is blank. From 497 to 511 part
            // of the record is present, so it is neither blank nor valid.
            QCOMPARE(info.blank, size <= 496);
        }
    }

    // Data from a device may be anything; no content may make the parser read outside it.
    void arbitraryBytes()
    {
        LogCapture quiet;
        QRandomGenerator random(1234);
        for (int round = 0; round < 2000; ++round) {
            QByteArray block(int(random.bounded(600)), '\0');
            for (char& byte : block)
                byte = char(random.bounded(256));
            const int markers = int(random.bounded(3));
            for (int i = 0; i < markers && block.size() >= 4; ++i) {
                // About half of the positions are rounded down to a multiple of 16, for example 37
                // to 32, so that aligned records turn up often. Rounding down also keeps the
                // marker inside the block.
                const int at = int(random.bounded(block.size() - 3)) & ~(random.bounded(2) ? 15 : 0);
                block.replace(at, 4, marker);
            }
            const OTP_Info info = parseOtpInfo(block);
            // With random bytes only the rules between members can be checked: valid requires a
            // type with a product row, and blank excludes valid and leaves type 0.
            QVERIFY(!info.valid || isProductType(info.product.type));
            QVERIFY(!info.blank || (!info.valid && info.product.type == 0));
        }
    }

    void texts()
    {
        QCOMPARE(parseOtpInfo(withRecord(erased(512), 0, 0x24)).toString(),
            QStringLiteral("OTP info:\nMarker valid\nProduct: ProductInfo: FENN (36)\n"));
        QCOMPARE(parseOtpInfo(erased(512)).toString(),
            QStringLiteral("OTP info:\nMarker invalid\nProduct: ProductInfo: invalid (0)\n"));
    }

    void readFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("uploaded_OTP.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(withRecord(erased(512), 16, 0x1E));
        // Written bytes may still sit in QFile's buffer; closing flushes them before the reader
        // opens the path.
        file.close();
        const OTP_Info info = readOtpInfoFile(path);
        QVERIFY(info.valid);
        QCOMPARE(int(info.product.type), 30);

        LogCapture capture;
        const OTP_Info missing = readOtpInfoFile(dir.filePath("missing.bin"));
        QVERIFY(!missing.valid);
        // A missing file is not blank, while an empty block is, so a failed read can be told from
        // erased memory.
        QVERIFY(!missing.blank);
        QCOMPARE(int(missing.product.type), 0);
        QCOMPARE(capture.lines(), QStringList());
    }
};

QTEST_MAIN(TestOtpInfo)
#include "tst_otpInfo.moc"
