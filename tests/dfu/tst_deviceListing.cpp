// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "SelectedFakeDfuUtil.h"
#include "dfu/DeviceListing.h"

#include <QtTest>

namespace {

// What dfu-util 0.11 prints before the listing.
const QString banner = QString::fromUtf8(FakeDfuUtil::banner());

// Builds one listing line. `alt` must lie in 0 to 3, as it indexes the names below. The device
// number and path are fixed, so two devices differ only in what the caller passes, unless a row
// rewrites the text afterwards.
QString dfuLine(const QString& serial, int alt, const QString& id = QStringLiteral("0483:df11"),
    const QString& ver = QStringLiteral("2200"), const QString& kind = QStringLiteral("DFU"))
{
    static const char* const names[] = {
        "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
        "@Option Bytes  /0x1FFFC000/01*016 e",
        "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
        "@Device Feature/0xFFFF0000/01*004 e",
    };
    // Each arg() call fills the lowest place markers still left: kind, id and ver take %1 to %3,
    // the setting takes %4, then name and serial take %5 and %6. The order of the calls must
    // therefore follow the numbers.
    return QStringLiteral(
        "Found %1: [%2] ver=%3, devnum=5, cfg=1, intf=0, path=\"1-1\", alt=%4, name=\"%5\", "
        "serial=\"%6\"\n")
        .arg(kind, id, ver)
        .arg(alt)
        .arg(QString::fromLatin1(names[alt]), serial);
}

// The lines of one device: its alternate settings from 3 down to `lowestAlt`.
QString device(const QString& serial, int lowestAlt = 0, const QString& id = QStringLiteral("0483:df11"),
    const QString& ver = QStringLiteral("2200"))
{
    QString lines;
    for (int alt = 3; alt >= lowestAlt; --alt)
        lines += dfuLine(serial, alt, id, ver);
    return lines;
}

} // namespace

class TestDeviceListing : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a text with the code and the serials expected from it. The serials are in the
    // order listed, one for each device found, so a serial may appear twice.
    void classify_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QStringList>("log");

        // The codes travel as int, which spares the enum a metatype declaration that a test column
        // would otherwise need.
        const int none = int(ListingCode::no_dfu_device);
        const int one = int(ListingCode::one_dfu_device);
        const int invalid = int(ListingCode::invalid_dfu_device);
        const int multiple = int(ListingCode::multiple_dfu_devices);
        const int unusable = int(ListingCode::unusable_serial);
        const QStringList noLog;

        QTest::newRow("empty") << QString() << none << QStringList() << noLog;
        QTest::newRow("banner only") << banner << none << QStringList() << noLog;
        // This id shares 0483 with the default one and differs after the colon, so a match on the
        // first half alone would fail here.
        QTest::newRow("other vendor")
            << banner + device("1A2B", 0, "0483:5740") << none << QStringList() << noLog;
        // The id fits and only ver differs, 1100 in place of 2200, so both have to match.
        QTest::newRow("other release")
            << banner + device("1A2B", 0, "0483:df11", "1100") << none << QStringList() << noLog;
        QTest::newRow("one device") << banner + device("1A2B") << one << QStringList { "1A2B" } << noLog;
        QTest::newRow("real serial") << banner + device("3276376C3432") << one
                                     << QStringList { "3276376C3432" } << noLog;
        // The line ends of the banner are changed too. The copy made by QString() is needed
        // because replace() works in place.
        QTest::newRow("CRLF line ends") << QString(banner + device("1A2B")).replace("\n", "\r\n") << one
                                        << QStringList { "1A2B" } << noLog;
        // The ignored line has a fitting id, release and serial and differs only in its first
        // word. If it counted, there would be five lines and not the four of one device.
        QTest::newRow("runtime line ignored")
            << banner + dfuLine("1A2B", 0, "0483:df11", "2200", "Runtime") + device("1A2B") << one
            << QStringList { "1A2B" } << noLog;
        // The space keeps "Found" from starting the line. If the line counted, the device would
        // again have five.
        QTest::newRow("indented line ignored")
            << banner + " " + dfuLine("1A2B", 0) + device("1A2B") << one << QStringList { "1A2B" } << noLog;
        // Settings 3, 2 and 1 without 0 make the device invalid, yet its serial is still reported.
        QTest::newRow("three lines") << banner + device("1A2B", 1) << invalid << QStringList { "1A2B" }
                                     << noLog;
        // The fifth line starts over at the lowest setting: a second boot-loader with the same serial.
        QTest::newRow("five lines") << banner + device("1A2B") + dfuLine("1A2B", 0) << multiple
                                    << QStringList { "1A2B", "1A2B" } << noLog;
        QTest::newRow("two devices") << banner + device("1A2B") + device("3C4D") << multiple
                                     << QStringList { "1A2B", "3C4D" } << noLog;
        // A device starts wherever the serial changes from the line before, so 1A2B, 3C4D, 1A2B
        // gives three entries; lines are not gathered by serial.
        QTest::newRow("alternating serials")
            << banner + dfuLine("1A2B", 3) + dfuLine("3C4D", 3) + dfuLine("1A2B", 2) << multiple
            << QStringList { "1A2B", "3C4D", "1A2B" } << noLog;
        // The same serial twice must not pass for one board: a command pinned to it could reach either.
        QTest::newRow("two devices, one serial") << banner + device("1A2B") + device("1A2B") << multiple
                                                 << QStringList { "1A2B", "1A2B" } << noLog;
        // Two lines from each path add up to four, the number a single complete device has, so a
        // count of lines alone would take the two for one.
        QTest::newRow("two devices, one serial, other paths")
            << banner + device("1A2B", 2) + QString(device("1A2B", 2)).replace("path=\"1-1\"", "path=\"1-2\"")
            << multiple << QStringList { "1A2B", "1A2B" } << noLog;
        // Serials keep the case they were listed in and are not folded together.
        QTest::newRow("serials differing in case") << banner + device("1a2b") + device("1A2B") << multiple
                                                   << QStringList { "1a2b", "1A2B" } << noLog;
        // A serial that cannot pin a command is named, not taken for "no device"; polling stays quiet.
        QTest::newRow("serial not hexadecimal")
            << banner + device("UNKNOWN") << unusable << QStringList() << noLog;
        QTest::newRow("empty serial") << banner + device("") << unusable << QStringList() << noLog;
        // More than one device outweighs an unusable serial, and here the unusable one is listed
        // too, unlike in the rows with a single device.
        QTest::newRow("two devices, one serial not hexadecimal")
            << banner + device("1A2B") + device("UNKNOWN") << multiple << QStringList { "1A2B", "UNKNOWN" }
            << noLog;
    }

    void classify()
    {
        QFETCH(QString, output);
        QFETCH(int, code);
        QFETCH(QStringList, serials);
        QFETCH(QStringList, log);

        // Must exist before the call below, or messages logged during it would be missed.
        LogCapture capture;
        const ListingClassification result = classifyListing(output);
        QCOMPARE(int(result.code), code);
        QCOMPARE(result.serials, serials);
        QCOMPARE(capture.lines(QtDebugMsg), log);
        // The check above sees debug messages only; comparing the total also catches messages of
        // other levels.
        QCOMPARE(capture.lines().size(), log.size());
    }

    void listing_data()
    {
        QTest::addColumn<QStringList>("attached");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QStringList>("unopened");
        QTest::addColumn<int>("unexpectedSettings");

        // As dfu-util 0.11 writes it on its error channel (seen with the emulated boot-loader).
        const QString noAccess = QStringLiteral(
            "dfu-util: Cannot open DFU device 0483:df11 found on devnum %1 (LIBUSB_ERROR_ACCESS)");

        QTest::newRow("one device") << QStringList { "3276376C3432" } << QString() << 0
                                    << QStringList { "3276376C3432" } << QStringList() << 0;
        QTest::newRow("no device") << QStringList() << QString() << 1 << QStringList() << QStringList() << 0;
        // Listed the last attached first, as dfu-util does.
        QTest::newRow("two devices") << QStringList { "1A2B", "3C4D" } << QString() << 1
                                     << QStringList { "3C4D", "1A2B" } << QStringList() << 0;
        // The board is attached, but the failing exit code alone decides: no serial is taken from
        // the output.
        QTest::newRow("tool fails, output not parsed") << QStringList { "1A2B" } << QStringLiteral("status 1")
                                                       << 1 << QStringList() << QStringList() << 0;
        // The tool lists nothing and exits with 0; only its error channel tells of the boot-loader.
        QTest::newRow("boot-loader that may not be opened")
            << QStringList { "1A2B" } << QStringLiteral("noaccess") << 1 << QStringList()
            << QStringList { noAccess.arg(5) } << 0;
        // A boot-loader that cannot be opened does not spoil the one that can: status stays 0 and
        // the refused one is reported beside it. The refused board, attached first of two, is
        // expected at devnum 6.
        QTest::newRow("one device, another that may not be opened")
            << QStringList { "1A2B", "3C4D" } << QStringLiteral("noaccess 1A2B") << 0
            << QStringList { "3C4D" } << QStringList { noAccess.arg(6) } << 0;
        // A boot-loader of another kind: not used, but told apart from no boot-loader at all.
        QTest::newRow("three alternate settings") << QStringList { "1A2B" } << QStringLiteral("alternates 3")
                                                  << 1 << QStringList { "1A2B" } << QStringList() << 3;
        // Too many settings are treated like too few: the serial is kept, status is 1 and the
        // number found is passed on.
        QTest::newRow("five alternate settings") << QStringList { "1A2B" } << QStringLiteral("alternates 5")
                                                 << 1 << QStringList { "1A2B" } << QStringList() << 5;
        // The number of settings is given for a lone board only; with two attached it stays 0
        // although each has three.
        QTest::newRow("two devices of another kind")
            << QStringList { "1A2B", "3C4D" } << QStringLiteral("alternates 3") << 1
            << QStringList { "3C4D", "1A2B" } << QStringList() << 0;
    }

    void listing()
    {
        QFETCH(QStringList, attached);
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QStringList, serials);
        QFETCH(QStringList, unopened);
        QFETCH(int, unexpectedSettings);

        SelectedFakeDfuUtil tool;
        QVERIFY(tool.isValid());
        tool.attach(attached);
        if (!fault.isEmpty())
            tool.setFault("list", fault);

        LogCapture capture;
        const DeviceListing listing = listDfuDevices(tool.runner());
        QCOMPARE(listing.status, status);
        QCOMPARE(listing.serials, serials);
        QCOMPARE(listing.unopened, unopened);
        QCOMPARE(listing.unexpectedSettings, unexpectedSettings);
        // The tool is asked for 0483 only, without the second half of the id.
        QCOMPARE(tool.arguments(1), QStringList({ "-d", "0483", "-l" }));
        // Polling stays quiet: a clean run logs nothing.
        if (fault.isEmpty() || fault.startsWith(QLatin1String("alternates")))
            QCOMPARE(capture.lines(), QStringList());
    }

    // Which lines of a tool's output report a boot-loader it could not open.
    void unopenedLines_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("lines");

        const QString noAccess = QStringLiteral(
            "dfu-util: Cannot open DFU device 0483:df11 found on devnum 11 (LIBUSB_ERROR_ACCESS)");
        QTest::newRow("dfu-util 0.11") << noAccess + "\n" << QStringList { noAccess };
        // The carriage return must not remain in the reported line.
        QTest::newRow("line end of Windows") << noAccess + "\r\n" << QStringList { noAccess };
        // Equal lines are both kept, since they may stand for two boot-loaders; the unrelated line
        // is dropped.
        QTest::newRow("two of them, among other words") << "dfu-util: Invalid DFU suffix signature\n"
                + noAccess + "\n" + noAccess + "\n" << QStringList { noAccess, noAccess };
        // Neither the program name in front nor the reason at the end is required, and the line is
        // returned as it was printed.
        QTest::newRow("older tool, without the reason") << banner + "Cannot open DFU device 0483:df11\n"
                                                        << QStringList { "Cannot open DFU device 0483:df11" };
        QTest::newRow("another kind of DFU device")
            << "dfu-util: Cannot open DFU device 1d50:6017 found on devnum 4 (LIBUSB_ERROR_ACCESS)\n"
            << QStringList();
        // 0483:df112 begins with the wanted id, so a plain search for 0483:df11 would wrongly
        // accept it.
        QTest::newRow("a longer product id") << "dfu-util: Cannot open DFU device 0483:df112\n"
                                             << QStringList();
        QTest::newRow("nothing") << QString() << QStringList();
    }

    void unopenedLines()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, lines);
        QCOMPARE(unopenedBootloaders(output), lines);
    }
};

// Runs every private slot as a test, once for each row of its _data partner. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDeviceListing)
#include "tst_deviceListing.moc"
