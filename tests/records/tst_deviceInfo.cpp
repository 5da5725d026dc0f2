// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "SelectedFakeDfuUtil.h"
#include "platform/WorkingDir.h"
#include "records/DeviceInfo.h"

#include <QtTest>

namespace {

// What the tool prints on its standard output for an upload.
const QByteArray otpUploadOutput
    = FakeDfuUtil::banner() + "Opening DFU capable USB device...\nUpload done.\n";
// The serial that is asked for. The fake tool gets its board under the same one, except where a
// test puts another board in its place.
const QString serial = QStringLiteral("3276376C3432");

// Erased flash and unused OTP bytes read as 0xFF.
QByteArray erased(int size)
{
    return QByteArray(size, char(0xFF));
}

// Four marker bytes, the type and 11 erased bytes make 16, and 496 more fill the 512 bytes that
// the OTP upload asks for.
QByteArray otpBlock(quint8 type)
{
    return QByteArray::fromHex("11472301") + char(type) + erased(11) + erased(512 - 16);
}

// The text may have at most 32 bytes. A longer one would get no padding and push the fields after
// it out of place.
QByteArray field(const QByteArray& text)
{
    return text + QByteArray(32 - text.size(), '\0');
}

// The first 2048 flash bytes with an info block at 0x200 and no detail pairs.
QByteArray flashStart(quint8 type, const QByteArray& rev)
{
    QByteArray flash = erased(2048);
    // 4 + 1 + 3 + 32 + 32 + 4 = 76 bytes, from 0x200 up to 0x24B. The end marker follows the
    // revision directly, which is what leaves the details empty.
    const QByteArray block = QByteArray::fromHex("12472301") + char(type) + erased(3) + field("fw")
        + field(rev) + QByteArray::fromHex("13472301");
    // Replaces as many bytes as it puts in, so the image keeps the 2048 bytes that the upload asks
    // for.
    return flash.replace(0x200, block.size(), block);
}

// Info lines other than the runner's own.
QStringList recordLines(const LogCapture& capture)
{
    QStringList lines;
    for (const QString& line : capture.lines(QtInfoMsg)) {
        // The runner's own lines about a run.
        if (!line.startsWith(QLatin1String("Start ")) && !line.startsWith(QLatin1String("Exit with"))
            && !line.startsWith(QLatin1String("Standard error of"))
            && !line.startsWith(QLatin1String("  | ")))
            lines << line;
    }
    return lines;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // In a helper this returns only from the helper: the failure is recorded, but the calling test
    // goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Type 0x24 is 36. The quotes and the written-out \n are part of the log line, as QDebug prints a
// string.
const QString otpValid36
    = QStringLiteral("\"OTP info:\\nMarker valid\\nProduct: ProductInfo: FENN (36)\\n\"");
const QString otpBlank
    = QStringLiteral("\"OTP info:\\nMarker invalid\\nProduct: ProductInfo: invalid (0)\\n\"");
// The product text follows "contains" directly, with no blank or line break between, and the
// expected texts below are joined in the same way.
const QString mismatch = QStringLiteral("FW assumed invalid because of product type mismatch.\nOTP contains");

} // namespace

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    // The program makes it at start; the files read and written here live in it.
    void initTestCase() { QVERIFY(workingDir.create()); }

    void texts()
    {
        QCOMPARE(DeviceInfo().toString(), QStringLiteral("DeviceInfo:\nInvalid"));
        DeviceInfo info;
        info.valid = true;
        info.device_type = 36;
        info.FW_revision = QStringLiteral("B2");
        QCOMPARE(info.toString(), QStringLiteral("DeviceInfo:\n\tDevice type:\t36\n\tFW_revision:\tB2\n"));
    }

    // The record is filled with "old" and 7 beforehand, to show that a failed OTP upload leaves
    // these fields alone. A single call means that the flash is not read after that.
    void otpUploadFails()
    {
        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(serial, otpBlock(0x24), flashStart(0x24, "B2")));
        tool.setFault("otp", "noopen");

        DeviceInfo info;
        info.FW_revision = QStringLiteral("old");
        info.device_type = 7;
        LogCapture capture;
        const ToolResult result = identifyDevice(tool.runner(), serial, info);
        QCOMPARE(result.exitCode, 74);
        // The tool's message goes to its standard error.
        QCOMPARE(
            result.output, QString::fromUtf8(FakeDfuUtil::banner() + "Opening DFU capable USB device...\n"));
        QCOMPARE(tool.callCount(), 1);
        QVERIFY(!info.valid);
        QCOMPARE(info.FW_revision, QStringLiteral("old"));
        QCOMPARE(int(info.device_type), 7);
        QCOMPARE(recordLines(capture), QStringList());
    }

    // Another board put in the listed one's place between the listing and the identification is not
    // identified under the listed board's serial: the tool refuses it.
    void boardOtherThanTheListedOneIsRefused()
    {
        SelectedFakeDfuUtil tool;
        // Its content would identify well. Only the serial differs from the one asked for, so the
        // refusal can come from nothing else.
        QVERIFY(tool.attachDevice(QStringLiteral("1A2B3C4D5E6F"), otpBlock(0x24), flashStart(0x24, "B2")));
        DeviceInfo info;
        LogCapture quiet;
        const ToolResult result = identifyDevice(tool.runner(), serial, info);
        QCOMPARE(result.exitCode, 74);
        QCOMPARE(tool.callCount(), 1);
        QVERIFY(!info.valid);
    }

    // The device type comes from the OTP block. The revision comes from the firmware if both types
    // agree, and otherwise stays "old".
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("otp");
        QTest::addColumn<QByteArray>("flash");
        QTest::addColumn<int>("flashExitCode");
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<bool>("fwValid");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("log");

        const QString out = QString::fromUtf8(otpUploadOutput);
        const QString fw36
            = QStringLiteral("FW info:\n  Type: ProductInfo: FENN (36)\n  Name: fw\n  Rev.: B2\n  Details:");
        const QString fwNone = QStringLiteral("FW info:\n\tInvalid");

        QTest::newRow("same product")
            << otpBlock(0x24) << flashStart(0x24, "B2") << 0 << 36 << "B2" << true << out
            << QStringList { otpValid36, "DeviceInfo:\n\tDevice type:\t36\n\tFW_revision:\tB2\n " + fw36 };
        const QString noFirmware = out + mismatch + "ProductInfo: FENN (36)\nwhereas FW contains\n" + fwNone;
        // Without a marker in the flash the firmware has type 0, which does not match 36. The same
        // text goes to the output and to the log.
        QTest::newRow("erased flash") << otpBlock(0x24) << erased(2048) << 0 << 36 << "old" << false
                                      << noFirmware << QStringList { otpValid36, noFirmware };
        // The flash holds good firmware, but its upload ends with status 1. The outcome is the
        // same as for an erased flash.
        QTest::newRow("flash info upload fails")
            << otpBlock(0x24) << flashStart(0x24, "B2") << 1 << 36 << "old" << false << noFirmware
            << QStringList { otpValid36, noFirmware };
        const QString otherProduct = out + mismatch
            + "ProductInfo: FENN (36)\nwhereas FW contains\nFW info:\n  Type: ProductInfo: GALE (43)\n  "
              "Name: fw\n"
              "  Rev.: B2\n  Details:";
        // 0x2B is 43 against 36 in the OTP: a readable block is still turned down when the
        // products differ.
        QTest::newRow("firmware of another product")
            << otpBlock(0x24) << flashStart(0x2B, "B2") << 0 << 36 << "old" << false << otherProduct
            << QStringList { otpValid36, otherProduct };
        // Both types are 0 here and therefore agree, so no mismatch is reported and "old" is
        // overwritten with the empty revision. The firmware is still not valid.
        QTest::newRow("blank OTP, erased flash")
            << erased(512) << erased(2048) << 0 << 0 << "" << false << out
            << QStringList { out + " OTP is blank.\n", otpBlank,
                   "DeviceInfo:\n\tDevice type:\t0\n\tFW_revision:\t\n " + fwNone };
        const QString blankWithFirmware
            = out + mismatch + "ProductInfo: invalid (0)\nwhereas FW contains\n" + fw36;
        // Type 0 from the blank OTP against 36 from the firmware counts as a mismatch, unlike the
        // row above.
        QTest::newRow("blank OTP, firmware present")
            << erased(512) << flashStart(0x24, "B2") << 0 << 0 << "old" << false << blankWithFirmware
            << QStringList { out + " OTP is blank.\n", otpBlank, blankWithFirmware };
        // The board's type stays "unknown" with the byte it carries, for the window to name.
        const QString unknownOtp
            = out + mismatch + "ProductInfo: unknown (254) [50 ff ff ff]\nwhereas FW contains\n" + fw36;
        // 0x50 has no product row and becomes 254. The brackets show the type byte and the three
        // erased bytes behind it.
        QTest::newRow("OTP type without row")
            << otpBlock(0x50) << flashStart(0x24, "B2") << 0 << 254 << "old" << false << unknownOtp
            << QStringList {
                   "Unknown device type according to OTP info,  \"ProductInfo: unknown (254) [50 ff ff ff]\"",
                   "\"OTP info:\\nMarker invalid\\nProduct: ProductInfo: unknown (254) [50 ff ff ff]\\n\"",
                   unknownOtp
               };
        // 255 on both sides counts as agreement: the firmware is accepted and its revision taken,
        // although the OTP marker is reported as invalid.
        QTest::newRow("both type bytes erased")
            << otpBlock(0xFF) << flashStart(0xFF, "B2") << 0 << 255 << "B2" << true << out
            << QStringList { "Device not used, has invalid info in its OTP info.",
                   "\"OTP info:\\nMarker invalid\\nProduct: ProductInfo: undefined (255)\\n\"",
                   "DeviceInfo:\n\tDevice type:\t255\n\tFW_revision:\tB2\n FW info:\n  Type: ProductInfo: "
                   "undefined (255)\n  Name: fw\n  Rev.: B2\n  Details:" };
    }

    void outcomes()
    {
        QFETCH(QByteArray, otp);
        QFETCH(QByteArray, flash);
        QFETCH(int, flashExitCode);
        QFETCH(int, deviceType);
        QFETCH(QString, revision);
        QFETCH(bool, fwValid);
        QFETCH(QString, output);
        QFETCH(QStringList, log);

        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(serial, otp, flash));
        // The fault hits only the second upload, so the OTP block is still read.
        if (flashExitCode != 0)
            tool.setFault("info", QStringLiteral("status %1").arg(flashExitCode));

        DeviceInfo info;
        info.FW_revision = QStringLiteral("old"); // kept when the firmware does not fit the OTP
        LogCapture capture;
        const ToolResult result = identifyDevice(tool.runner(), serial, info);
        // Holds for each row, also the one whose flash upload ends with status 1: that failure
        // shows in the record and the output, not in the exit code.
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, output);
        QVERIFY(info.valid);
        QCOMPARE(int(info.device_type), deviceType);
        QCOMPARE(int(info.OTP.product.type), deviceType);
        QCOMPARE(info.FW_revision, revision);
        QCOMPARE(info.FW.valid, fwValid);
        QCOMPARE(recordLines(capture), log);
    }

    // Both uploads go to fixed files; a file left from an earlier device must never be parsed.
    void uploadsReplaceEarlierFiles()
    {
        const QString otpPath = workingFilePath(uploadedOtpName);
        const QString flashPath = workingFilePath(uploadedFwInfoName);
        // Both files hold good records of type 36. If either were parsed in place of a fresh
        // upload, the type or the valid flags below would show it.
        writeFile(otpPath, otpBlock(0x24));
        writeFile(flashPath, flashStart(0x24, "B2"));

        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(serial, otpBlock(0x24), flashStart(0x24, "B2")));
        // Both uploads succeed but write no files.
        tool.setFault("otp", "nofile");
        tool.setFault("info", "nofile");
        DeviceInfo info;
        LogCapture quiet;
        const ToolResult result = identifyDevice(tool.runner(), serial, info);
        QCOMPARE(result.exitCode, 0);
        // A missing OTP file does not stop the identification: the flash is still asked for.
        QCOMPARE(tool.callCount(), 2);
        // Both uploads name the listed board, so that a board put in its place is refused.
        QCOMPARE(tool.arguments(1),
            QStringList({ "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U", otpPath, "-S", serial }));
        QCOMPARE(tool.arguments(2),
            QStringList({ "-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U", flashPath, "-S", serial }));
        // Looked at when the tool was called, so each old file must be gone before its upload
        // starts, not just afterwards.
        QVERIFY(!tool.uploadTargetExisted(1));
        QVERIFY(!tool.uploadTargetExisted(2));
        QVERIFY(!info.OTP.valid);
        // A file that is not there is not a blank block: blank needs bytes that were read and
        // found erased.
        QVERIFY(!info.OTP.blank);
        QCOMPARE(int(info.device_type), 0);
        QVERIFY(!info.FW.valid);
        // Both types are 0 and agree, so the revision is taken from the empty firmware record.
        QCOMPARE(info.FW_revision, QString());
    }

    // A record that the computer could not store fails the identification as the computer's problem:
    // nothing half read is judged.
    void recordThatCannotBeStored_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("noRoom");
        QTest::newRow("OTP block, disk full") << "otp"
                                              << "nospace" << true;
        QTest::newRow("information block, disk full") << "info"
                                                      << "nospace" << true;
        QTest::newRow("OTP block, device cannot be opened") << "otp"
                                                            << "noopen" << false;
    }

    void recordThatCannotBeStored()
    {
        QFETCH(QString, operation);
        QFETCH(QString, fault);
        QFETCH(bool, noRoom);
        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(serial, otpBlock(0x24), flashStart(0x24, "B2")));
        tool.setFault(operation, fault);
        DeviceInfo info;
        LogCapture quiet;
        const ToolResult result = identifyDevice(tool.runner(), serial, info);
        // A full disk fails the identification even at the information block, whereas a plain
        // status 1 there, as in outcomes(), leaves the exit code at 0.
        QVERIFY(result.exitCode != 0);
        // Tells the computer's problem from the device's: a device that cannot be opened fails
        // too, but without this flag.
        QCOMPARE(result.noRoom, noRoom);
        // The upload that failed is not tried again.
        QCOMPARE(tool.count(operation), 1);
    }

    // Calls the flash step alone, without a serial and without an OTP block to compare. A failed
    // upload must give the empty record with type 0, although the board holds good firmware.
    void uploadFwInfoFailure()
    {
        SelectedFakeDfuUtil tool;
        QVERIFY(tool.attachDevice(serial, otpBlock(0x24), flashStart(0x24, "B2")));
        tool.setFault("info", "status 1");
        LogCapture quiet;
        const FW_Info info = uploadFwInfo(tool.runner());
        QVERIFY(!info.valid);
        QCOMPARE(int(info.product.type), 0);
    }
};

QTEST_MAIN(TestDeviceInfo)
#include "tst_deviceInfo.moc"
