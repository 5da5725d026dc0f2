// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceBlocks.h"
#include "FileCompare.h"
#include "LogCapture.h"
#include "SelectedFakeDfuUtil.h"
#include "TestPaths.h"
#include "dfu/FirmwareImage.h"
#include "dfu/FirmwareTransfer.h"
#include "resources/EmbeddedResources.h"

#include <QtTest>

namespace {

// The 1000-byte image stands in for the embedded one: the transfers are handed its digest.
QByteArray image1000Sha256()
{
    return QCryptographicHash::hash(image1000(), QCryptographicHash::Sha256);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const QString serial = QStringLiteral("3276376C3432");
const QString otherSerial = QStringLiteral("1A2B3C4D5E6F");

const QByteArray erasedFlash(4096, char(0xFF));
const QByteArray erasedOtp(512, char(0xFF));

QByteArray flipped(QByteArray bytes, int at)
{
    bytes[at] = char(bytes.at(at) ^ 0x01);
    return bytes;
}

// `bytes` with its DFU suffix's CRC made to fit its content again (CRC-32, reflected, started at all ones
// and not inverted at the end; stored little-endian in the last four bytes), as someone who altered the
// payload would make it.
QByteArray withSuffixCrcFitted(QByteArray bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < bytes.size() - 4; ++i) {
        crc ^= quint8(bytes.at(i));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    for (int i = 0; i < 4; ++i)
        bytes[bytes.size() - 4 + i] = char(crc >> (8 * i));
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(TransferOutcome)

class TestFirmwareTransfer : public QObject
{
    Q_OBJECT

private slots:
    void download_data()
    {
        QTest::addColumn<QString>("attached"); // the board attached when the download starts
        QTest::addColumn<QString>("fault");
        QTest::addColumn<TransferOutcome>("outcome");
        QTest::addColumn<bool>("written");
        QTest::newRow("success") << serial << QString() << TransferOutcome::Succeeded << true;
        QTest::newRow("failure") << serial << QStringLiteral("exit 3") << TransferOutcome::ToolFailed
                                 << false;
        QTest::newRow("device lost halfway")
            << serial << QStringLiteral("lost") << TransferOutcome::ToolFailed << false;
        // The download names the judged board: the tool refuses the one put in its place.
        QTest::newRow("another board in the judged one's place")
            << otherSerial << QString() << TransferOutcome::ToolFailed << false;
    }

    void download()
    {
        QFETCH(QString, attached);
        QFETCH(QString, fault);
        QFETCH(TransferOutcome, outcome);
        QFETCH(bool, written);
        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(attached, erasedOtp, erasedFlash));
        if (!fault.isEmpty())
            tool.setFault("download", fault);
        const QString image = tool.path("firmware.bin");
        writeFile(image, image1000());
        LogCapture quiet;
        QCOMPARE(flashFirmware(tool.runner(), image, image1000Sha256(), {}, serial), outcome);
        QCOMPARE(tool.callCount(), 1);
        // The tool runs in its folder and gets the image by name: a full path may hold characters that
        // a tool reading its arguments in an 8-bit code page cannot spell.
        QCOMPARE(tool.arguments(1),
            QStringList(
                { "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", "firmware.bin", "-S", serial }));
        QCOMPARE(tool.flash(attached).startsWith(image1000()), written);
    }

    // An image that is not the build's never reaches the device, nor is a device compared with it.
    void damagedImageNeverUsed_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("first byte flipped") << flipped(image1000(), 0);
        QTest::newRow("a byte in the middle flipped") << flipped(image1000(), 500);
        QTest::newRow("last byte flipped") << flipped(image1000(), 999);
        QTest::newRow("one byte short") << image1000().left(999);
        QTest::newRow("one byte more") << image1000() + '\0';
        QTest::newRow("empty") << QByteArray();
    }

    void damagedImageNeverUsed()
    {
        QFETCH(QByteArray, image);
        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(serial, erasedOtp, image1000() + erasedFlash));
        const QString path = tool.path("firmware.bin");
        writeFile(path, image);
        LogCapture log;
        QCOMPARE(
            flashFirmware(tool.runner(), path, image1000Sha256(), {}, serial), TransferOutcome::ImageDamaged);
        QCOMPARE(
            verifyFirmware(tool.runner(), path, image1000Sha256(), tool.path("uploaded_FW.bin"), {}, serial),
            TransferOutcome::ImageDamaged);
        QCOMPARE(tool.callCount(), 0);
        QCOMPARE(tool.flash(serial).left(1000), image1000());
        QCOMPARE(log.lines(QtWarningMsg),
            QStringList({ "Not downloaded: the firmware image is damaged: \"" + path + '"',
                "Not verified: the firmware image is damaged: \"" + path + '"' }));
    }

    void missingImage()
    {
        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(serial, erasedOtp, erasedFlash));
        LogCapture quiet;
        QCOMPARE(flashFirmware(tool.runner(), tool.path("firmware.bin"), image1000Sha256(), {}, serial),
            TransferOutcome::ImageDamaged);
        QCOMPARE(tool.callCount(), 0);
    }

    // The build's own files: the raw image against its digest, the DfuSe file against its suffix CRC
    // and digest; one flipped byte anywhere fails each, also with the suffix's CRC made to fit it.
    void embeddedFilesChecked_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("dfu");
        QTest::addColumn<int>("at"); // the byte flipped, counted from the end when negative
        QTest::addColumn<bool>("crcFitted"); // the DfuSe suffix's CRC made to fit the changed content
        const QString bin = QString::fromUtf8(lumetraEmbeddedFirmwareBin);
        const QString dfu = QString::fromUtf8(lumetraEmbeddedFirmwareDfu);
        QTest::newRow("image, first byte") << bin << false << 0 << false;
        QTest::newRow("image, info block") << bin << false << 0x200 << false;
        QTest::newRow("image, last byte") << bin << false << -1 << false;
        QTest::newRow("DfuSe file, prefix") << dfu << true << 0 << false;
        QTest::newRow("DfuSe file, payload") << dfu << true << 1000 << false;
        QTest::newRow("DfuSe file, payload, CRC fitted") << dfu << true << 1000 << true;
        QTest::newRow("DfuSe file, suffix signature") << dfu << true << -7 << false;
        QTest::newRow("DfuSe file, CRC") << dfu << true << -1 << false;
    }

    void embeddedFilesChecked()
    {
        QFETCH(QString, source);
        QFETCH(bool, dfu);
        QFETCH(int, at);
        QFETCH(bool, crcFitted);
        const auto intact = [dfu](const QString& path) {
            return dfu ? dfuFileIntact(path) : firmwareImageIntact(path, embeddedFirmwareSha256());
        };
        QTemporaryDir dir;
        const QByteArray bytes = readFile(source);
        QVERIFY(bytes.size() > 2000);
        const QString copy = dir.filePath("copy");
        writeFile(copy, bytes);
        QVERIFY(intact(copy));
        QCOMPARE(dfuSuffixValid(bytes), dfu);
        QByteArray changed = flipped(bytes, at < 0 ? bytes.size() + at : at);
        if (crcFitted) {
            changed = withSuffixCrcFitted(changed);
            QVERIFY(dfuSuffixValid(changed));
        }
        writeFile(copy, changed);
        QVERIFY(!intact(copy));
        QVERIFY(!intact(dir.filePath("missing")));
    }

    void verify_data()
    {
        QTest::addColumn<QByteArray>("flash");
        QTest::addColumn<QString>("fault"); // of the read-back
        QTest::addColumn<bool>("olderFile"); // a read-back equal to the image is left from before
        QTest::addColumn<TransferOutcome>("outcome");

        QByteArray differing = image1000();
        differing[500] = char(differing.at(500) ^ 0x01);
        const QByteArray longer = image1000() + QByteArray(3096, char(0xFF));
        const TransferOutcome failed = TransferOutcome::ToolFailed;
        QTest::newRow("equal") << longer << QString() << false << TransferOutcome::Succeeded;
        QTest::newRow("equal, older file replaced")
            << longer << QString() << true << TransferOutcome::Succeeded;
        QTest::newRow("one byte differs") << differing << QString() << false << TransferOutcome::Differs;
        QTest::newRow("one byte short") << image1000().left(999) << QString() << false << failed;
        QTest::newRow("one byte more") << longer << QStringLiteral("extra") << false << failed;
        QTest::newRow("read-back fails, older file present")
            << longer << QStringLiteral("exit 1") << true << failed;
        QTest::newRow("equal read-back, but the tool fails")
            << longer << QStringLiteral("status 1") << false << failed;
        QTest::newRow("no file written, older file present")
            << longer << QStringLiteral("nofile") << true << failed;
        // The computer's disk is full: no fault of the board, and nothing was compared.
        QTest::newRow("no room for the read-back")
            << longer << QStringLiteral("nospace") << false << TransferOutcome::NoRoom;
        // Another board holding the image has taken the judged one's place: the tool refuses it.
        QTest::newRow("another board in the judged one's place")
            << longer << QStringLiteral("other board") << false << failed;
    }

    void verify()
    {
        QFETCH(QByteArray, flash);
        QFETCH(QString, fault);
        QFETCH(bool, olderFile);
        QFETCH(TransferOutcome, outcome);

        SelectedFakeDfuUtil tool;
        const bool otherBoard = fault == QLatin1String("other board");
        QVERIFY(tool.attachDevice(otherBoard ? otherSerial : serial, erasedOtp, flash));
        const QString image = tool.path("firmware.bin");
        const QString upload = tool.path("uploaded_FW.bin");
        writeFile(image, image1000());
        if (olderFile)
            writeFile(upload, image1000());
        if (!fault.isEmpty() && !otherBoard)
            tool.setFault("readback", fault);

        LogCapture quiet;
        QCOMPARE(verifyFirmware(tool.runner(), image, image1000Sha256(), upload, {}, serial), outcome);
        QCOMPARE(tool.callCount(), 1);
        QCOMPARE(tool.arguments(1),
            QStringList(
                { "-d", "0483", "-a", "0", "-s", "0x08000000:1000", "-U", "uploaded_FW.bin", "-S", serial }));
        QVERIFY(!tool.uploadTargetExisted(1));
    }

    void noImageNoRun_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing image") << false;
        QTest::newRow("empty image") << true;
    }

    void noImageNoRun()
    {
        QFETCH(bool, exists);
        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(serial, erasedOtp, erasedFlash));
        const QString image = tool.path("firmware.bin");
        if (exists)
            writeFile(image, QByteArray());
        LogCapture quiet;
        QCOMPARE(verifyFirmware(tool.runner(), image, image1000Sha256(), tool.path("uploaded_FW.bin")),
            TransferOutcome::ImageDamaged);
        QCOMPARE(tool.callCount(), 0);
    }

    void compareFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString a = dir.filePath("a.bin");
        const QString b = dir.filePath("b.bin");
        const QString missing = dir.filePath("missing.bin");
        QCOMPARE(fileSize(missing), -1);

        writeFile(a, QByteArray());
        writeFile(b, QByteArray());
        QCOMPARE(fileSize(a), 0);
        QVERIFY(!filesEqual(a, b)); // nothing to compare is no match

        writeFile(a, "abc");
        writeFile(b, "abc");
        QCOMPARE(fileSize(a), 3);
        QVERIFY(filesEqual(a, b));
        QVERIFY(!filesEqual(a, missing));
        QVERIFY(!filesEqual(missing, a));
        writeFile(b, "abd");
        QVERIFY(!filesEqual(a, b));
    }
};

QTEST_MAIN(TestFirmwareTransfer)
#include "tst_firmwareTransfer.moc"
