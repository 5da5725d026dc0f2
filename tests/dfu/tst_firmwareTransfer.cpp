// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "SelectedFakeDfuUtil.h"
#include "dfu/FirmwareTransfer.h"

#include <QtTest>

namespace {

QByteArray image1000()
{
    QByteArray bytes(1000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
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
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("written");
        QTest::newRow("success") << serial << QString() << 0 << true;
        QTest::newRow("failure") << serial << QStringLiteral("exit 3") << 3 << false;
        QTest::newRow("device lost halfway") << serial << QStringLiteral("lost") << 74 << false;
        // The download names the judged board: the tool refuses the one put in its place.
        QTest::newRow("another board in the judged one's place") << otherSerial << QString() << 74 << false;
    }

    void download()
    {
        QFETCH(QString, attached);
        QFETCH(QString, fault);
        QFETCH(int, exitCode);
        QFETCH(bool, written);
        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(attached, erasedOtp, erasedFlash));
        if (!fault.isEmpty())
            tool.setFault("download", fault);
        const QString image = tool.path("firmware.bin");
        writeFile(image, image1000());
        LogCapture quiet;
        QCOMPARE(flashFirmware(image, {}, serial),
            exitCode == 0 ? TransferOutcome::Succeeded : TransferOutcome::ToolFailed);
        QCOMPARE(tool.callCount(), 1);
        QCOMPARE(tool.arguments(1),
            QStringList({ "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", image, "-S", serial }));
        QCOMPARE(tool.flash(attached).startsWith(image1000()), written);
    }

    void verify_data()
    {
        QTest::addColumn<QByteArray>("flash");
        QTest::addColumn<QString>("fault"); // of the read-back
        QTest::addColumn<bool>("olderFile"); // a read-back equal to the image is left from before
        QTest::addColumn<TransferOutcome>("outcome");
        const auto same = TransferOutcome::Succeeded;
        const auto differs = TransferOutcome::Differs;
        // Nothing complete to compare: the check could not be done, which is not "differs".
        const auto failed = TransferOutcome::ToolFailed;

        QByteArray differing = image1000();
        differing[500] = char(differing.at(500) ^ 0x01);
        const QByteArray longer = image1000() + QByteArray(3096, char(0xFF));
        QTest::newRow("equal") << longer << QString() << false << same;
        QTest::newRow("equal, older file replaced") << longer << QString() << true << same;
        QTest::newRow("one byte differs") << differing << QString() << false << differs;
        QTest::newRow("one byte short") << image1000().left(999) << QString() << false << failed;
        QTest::newRow("one byte more") << longer << QStringLiteral("extra") << false << failed;
        QTest::newRow("read-back fails, older file present")
            << longer << QStringLiteral("exit 1") << true << failed;
        QTest::newRow("equal read-back, but the tool fails")
            << longer << QStringLiteral("status 1") << false << failed;
        QTest::newRow("no file written, older file present")
            << longer << QStringLiteral("nofile") << true << failed;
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
        QCOMPARE(verifyFirmware(image, upload, {}, serial), outcome);
        QCOMPARE(tool.callCount(), 1);
        QCOMPARE(tool.arguments(1),
            QStringList({ "-d", "0483", "-a", "0", "-s", "0x08000000:1000", "-U", upload, "-S", serial }));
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
        QCOMPARE(verifyFirmware(image, tool.path("uploaded_FW.bin")), TransferOutcome::ImageDamaged);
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
