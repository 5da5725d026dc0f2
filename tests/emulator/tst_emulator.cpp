// SPDX-License-Identifier: GPL-3.0-or-later
// The real dfu-util against the emulated STM32 DfuSe boot-loader: what the tool prints and what ends up in
// the device's memories, for the command lines the program uses and for each injected fault.

#include "EmulatorState.h"
#include "TestPaths.h"

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Runs dfu-util as a child process against emulated devices, then checks its exit code, its texts,
// the files it uploads and the memory left in the device. EmulatorState prepares and inspects the
// device; run() starts the tool with the matching environment, and deviceLines() reduces a listing
// to its device lines. The init and cleanup slots run around each data row, so rows share neither
// device state nor work files. The last test also runs a simulator script with the same arguments
// and compares its output with the tool's.
const QString device = QStringLiteral("dev1");
const QString secondDevice = QStringLiteral("dev2");
const QString serial = QStringLiteral("3276365D3231");
const QString secondSerial = QStringLiteral("3276365D3232");

// What the boot-loader reports for alternate settings 0 to 3, and the fifth that some parts add.
const QStringList alternateNames = {
    QStringLiteral("@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg"),
    QStringLiteral("@Option Bytes  /0x1FFFC000/01*016 e"),
    QStringLiteral("@OTP Memory /0x1FFF7800/01*512 e,01*016 e"),
    QStringLiteral("@Device Feature/0xFFFF0000/01*004 e"),
    QStringLiteral("@Option Bytes  /0x1FFEC000/01*016 e"),
};

// In hex 0x4000, so sector 1 starts at 0x08004000, the address the download faults use.
constexpr int sectorSize = 16 * 1024; // the first four flash sectors

struct ToolRun
{
    // Stays -1 when the tool does not start, crashes or runs out of time, so a check for 0 or 74
    // fails in those cases.
    int exitCode = -1;
    QString out;
    QString err;
};

QByteArray pattern(int size, quint32 seed)
{
    // A fixed seed makes the bytes repeatable from run to run. Different seeds keep the contents
    // of different tests distinguishable.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

QByteArray filled(int size, char value)
{
    return QByteArray(size, value);
}

} // namespace

class TestEmulator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listingShowsEachAlternateWithTheSerial_data();
    void listingShowsEachAlternateWithTheSerial();
    void uploadReturnsStoredMemory_data();
    void uploadReturnsStoredMemory();
    void downloadErasesWritesAndLeaves_data();
    void downloadErasesWritesAndLeaves();
    void downloadWithoutEraseIsDetectable();
    void otpProgrammingOnlyClearsBits();
    void readUnprotectErasesFlashAndResets();
    void faultDuringDownload_data();
    void faultDuringDownload();
    void deviceThatCannotBeOpenedIsNotFound();
    void corruptedReadBackDiffersInOneByte();
    void journalRecordsWhatTheDeviceDid_data();
    void journalRecordsWhatTheDeviceDid();
    void uploadOfAnUnreadableBlockFails();
    void slowUploadCanBeCutShortByAnUnplug();
    void twoDevicesAreListedAndAddressedBySerial();
    void simulatorPrintsWhatTheRealToolPrints_data();
    void simulatorPrintsWhatTheRealToolPrints();

private:
    ToolRun run(const QStringList& arguments) const;
    ToolRun runSimulator(const QString& command, const QStringList& arguments) const;
    QStringList deviceLines() const;
    QString workFile(const QString& name) const { return m_work->filePath(name); }
    QString writeWorkFile(const QString& name, const QByteArray& bytes) const;
    QByteArray readWorkFile(const QString& name) const;

    // Declared before m_state because the state folder lies inside it and has to outlive it.
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<EmulatorState> m_state;
};

void TestEmulator::initTestCase()
{
    // A skip in initTestCase skips the whole class, so a machine without dfu-util reports no
    // failures.
    if (!QFileInfo(EmulatorState::dfuUtil()).isExecutable())
        QSKIP("dfu-util is not installed");
    QVERIFY(QFileInfo::exists(EmulatorState::libraryDirectory() + QStringLiteral("/libusb-1.0.so.0")));
}

void TestEmulator::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_state = std::make_unique<EmulatorState>(m_work->filePath(QStringLiteral("state")));
    m_state->addDevice(device, serial);
    // After a leave the device stays away for a second: long enough for a listing to find it
    // absent, short enough for the tests that poll for its return.
    m_state->setReappearMs(device, 1000);
}

void TestEmulator::cleanup()
{
    // The state goes first, while its folder still exists; deleting m_work then removes the
    // directory.
    m_state.reset();
    m_work.reset();
}

ToolRun TestEmulator::run(const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(m_state->environment());
    // Relative file names in the arguments resolve here, and runSimulator() uses the same
    // directory.
    process.setWorkingDirectory(m_work->path());
    process.start(EmulatorState::dfuUtil(), arguments);
    ToolRun result;
    // On a timeout the result keeps exit code -1 and empty texts, and the QProcess destructor
    // kills the tool.
    if (!process.waitForFinished(30000))
        return result;
    // After a crash exitCode() is not meaningful, so -1 is reported instead.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

ToolRun TestEmulator::runSimulator(const QString& command, const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The simulator keeps its state in the work directory: successive calls in one test share it,
    // and cleanup removes it.
    environment.insert(
        QStringLiteral("LUMETRA_SIMULATOR_STATE"), m_work->filePath(QStringLiteral("simulator")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_work->path());
    process.start(QString::fromUtf8(lumetraSimulatorScript),
        QStringList { "--dfu-util-command", command, "--fast-progress" } + arguments);
    ToolRun result;
    if (!process.waitForFinished(30000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QStringList TestEmulator::deviceLines() const
{
    const ToolRun listing = run({ "-d", "0483", "-l" });
    QStringList lines;
    for (const QString& line : listing.out.split('\n')) {
        // Drops the tool's banner and other text, leaving one line per alternate setting of each
        // device.
        if (line.startsWith(QLatin1String("Found DFU")))
            lines << line;
    }
    return lines;
}

QString TestEmulator::writeWorkFile(const QString& name, const QByteArray& bytes) const
{
    // The file is closed when this function returns, so the bytes are on disk before the tool is
    // started with the returned path.
    QFile file(workFile(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return file.fileName();
}

QByteArray TestEmulator::readWorkFile(const QString& name) const
{
    QFile file(workFile(name));
    // A missing file reads as empty, which fails a comparison with non-empty expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestEmulator::listingShowsEachAlternateWithTheSerial_data()
{
    QTest::addColumn<int>("alternates"); // 0: the folder names none
    QTest::addColumn<int>("listed");

    // With 0 the test does not call setAlternates, so this row checks the default of four.
    QTest::newRow("as ST's boot-loader") << 0 << 4;
    QTest::newRow("without the device feature") << 3 << 3;
    QTest::newRow("with a second bank") << 5 << 5;
}

void TestEmulator::listingShowsEachAlternateWithTheSerial()
{
    QFETCH(int, alternates);
    QFETCH(int, listed);

    if (alternates > 0)
        m_state->setAlternates(device, alternates);
    const QStringList lines = deviceLines();
    // Compared before the loop because the alternate number, and with it the index into
    // alternateNames, is worked out from the listed count.
    QCOMPARE(lines.size(), listed);
    // dfu-util lists the alternate settings last to first.
    const QRegularExpression shape(
        QLatin1String(R"re(^Found DFU: \[0483:df11\] ver=2200, devnum=\d+, cfg=1, intf=0, path="1-1", )re"
                      R"re(alt=(\d), name="([^"]*)", serial="([^"]*)"$)re"));
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = shape.match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        const int alternate = listed - 1 - i;
        QCOMPARE(match.captured(1).toInt(), alternate);
        QCOMPARE(match.captured(2), alternateNames[alternate]);
        QCOMPARE(match.captured(3), serial);
    }
}

void TestEmulator::uploadReturnsStoredMemory_data()
{
    QTest::addColumn<bool>("otp");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QByteArray>("expected");

    // 528 bytes are the 512-byte OTP area plus the 16 bytes after it, as the name of alternate 2
    // describes. The upload asks for the first area only.
    const QByteArray otp = pattern(528, 1);
    QTest::newRow("OTP block") << true << otp << "0x1FFF7800:512" << otp.left(512);
    const QByteArray flash = pattern(30000, 2);
    QTest::newRow("flash info block") << false << flash << "0x08000000:2048" << flash.left(2048);
    // Only 3000 bytes are stored, so a 5000-byte read returns those followed by 2000 bytes of
    // 0xFF.
    QTest::newRow("flash past the stored bytes reads erased")
        << false << flash.left(3000) << "0x08000000:5000" << flash.left(3000) + filled(2000, '\xFF');
    // The offset 0x4100 is 16640, which lies 256 bytes into sector 1. The read ends at 21640,
    // still inside the 30000 stored bytes.
    QTest::newRow("flash from an unaligned address")
        << false << flash << "0x08004100:5000" << flash.mid(0x4100, 5000);
}

void TestEmulator::uploadReturnsStoredMemory()
{
    QFETCH(bool, otp);
    QFETCH(QByteArray, stored);
    QFETCH(QString, range);
    QFETCH(QByteArray, expected);

    if (otp)
        m_state->setOtp(device, stored);
    else
        m_state->setFlash(device, stored);
    // Alternate 2 is the OTP memory and alternate 0 the flash. The address has to belong to the
    // chosen alternate.
    const ToolRun upload
        = run({ "-d", "0483", "-a", otp ? "2" : "0", "-s", range, "-U", workFile("up.bin") });
    QVERIFY2(upload.exitCode == 0, qPrintable(upload.err));
    QCOMPARE(readWorkFile("up.bin"), expected);
}

void TestEmulator::downloadErasesWritesAndLeaves_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("massErase");

    QTest::newRow("page erase") << "0x08000000:leave" << false;
    QTest::newRow("mass erase") << "0x08000000:mass-erase:force:leave" << true;
}

void TestEmulator::downloadErasesWritesAndLeaves()
{
    QFETCH(QString, address);
    QFETCH(bool, massErase);

    // Old content with every bit cleared in the first three sectors: only an erase lets the image through.
    m_state->setFlash(device, filled(3 * sectorSize, '\0'));
    // 20000 bytes fill sector 0 and 3616 bytes of sector 1, so the end of the image falls in the
    // middle of a sector.
    const QByteArray image = pattern(20000, 3);
    const ToolRun download
        = run({ "-d", "0483", "-a", "0", "-s", address, "-D", writeWorkFile("fw.bin", image) });
    QVERIFY2(download.exitCode == 0, qPrintable(download.err));
    QVERIFY(download.out.contains(QLatin1String("Submitting leave request...")));

    // The image spans sectors 0 and 1; sector 2 is erased only by the mass erase.
    const QByteArray flash = m_state->flash(device, 3 * sectorSize);
    QCOMPARE(flash.left(image.size()), image);
    // The remaining 12768 bytes of sector 1 must read erased: erasing works on whole sectors,
    // although the image covers only part of this one.
    QCOMPARE(flash.mid(image.size(), 2 * sectorSize - image.size()),
        filled(2 * sectorSize - image.size(), '\xFF'));
    QCOMPARE(flash.mid(2 * sectorSize), filled(sectorSize, massErase ? '\xFF' : '\0'));

    // The device has left; it is back after its reappearance delay, in dfuIDLE.
    QVERIFY(deviceLines().isEmpty());
    // Each poll runs a fresh listing until the four alternates are back, for at most ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(deviceLines().size(), 4, 10000);
    const ToolRun upload
        = run({ "-d", "0483", "-a", "0", "-s", "0x08000000:20000", "-U", workFile("up.bin") });
    QVERIFY2(upload.exitCode == 0, qPrintable(upload.err));
    QCOMPARE(readWorkFile("up.bin"), image);
}

void TestEmulator::downloadWithoutEraseIsDetectable()
{
    // The erase commands succeed without erasing: programming then only clears bits.
    m_state->addFault(device, QStringLiteral("skip-erase"));
    // The low four bits are set and the high four cleared, so without an erase the high half of
    // each byte can only stay 0.
    const QByteArray old = filled(4096, '\x0F');
    m_state->setFlash(device, old);
    const QByteArray image = pattern(4096, 4);
    const ToolRun download
        = run({ "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", writeWorkFile("fw.bin", image) });
    // The tool itself reports success; only the read-back below reveals that the erase had no
    // effect.
    QCOMPARE(download.exitCode, 0);

    QByteArray expected = image;
    // Programming can turn a 1 into a 0 but not back: an image byte 0xA5 over 0x0F leaves 0x05.
    for (int i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<char>(expected[i] & old[i]);
    // The download ended with a leave, so the device is fetched back at once instead of waiting
    // out its delay.
    m_state->bringBack(device);
    const ToolRun upload
        = run({ "-d", "0483", "-a", "0", "-s", "0x08000000:4096", "-U", workFile("up.bin") });
    QCOMPARE(upload.exitCode, 0);
    QCOMPARE(readWorkFile("up.bin"), expected);
    // Makes sure the fault mattered: if the image had survived intact, the test would show
    // nothing.
    QVERIFY(readWorkFile("up.bin") != image);
}

void TestEmulator::otpProgrammingOnlyClearsBits()
{
    // OTP cells are never erased; dfu-util writes them without erase commands.
    m_state->setOtp(device, filled(528, '\xF0'));
    const ToolRun download = run(
        { "-d", "0483", "-a", "2", "-s", "0x1FFF7800", "-D", writeWorkFile("otp.bin", filled(32, '\x3C')) });
    QVERIFY2(download.exitCode == 0, qPrintable(download.err));
    // 0xF0 & 0x3C is 0x30 in the 32 written bytes; the other 496 keep their old value.
    QCOMPARE(m_state->otp(device, 528), filled(32, '\x30') + filled(496, '\xF0'));
}

void TestEmulator::readUnprotectErasesFlashAndResets()
{
    m_state->setFlash(device, pattern(40000, 8));
    // The -D option needs a file, but its 16 bytes must not reach the flash: the check below
    // expects all 40000 bytes to be erased.
    const ToolRun unprotect = run(
        { "-d", "0483", "-a", "0", "-s", ":unprotect:force", "-D", writeWorkFile("fw.bin", pattern(16, 9)) });
    QVERIFY2(unprotect.exitCode == 0, qPrintable(unprotect.err));
    QCOMPARE(m_state->flash(device, 40000), filled(40000, '\xFF'));
    QVERIFY(m_state->hasLeft(device));
}

void TestEmulator::faultDuringDownload_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("written"); // bytes of the image in flash; the rest of its range stays erased
    QTest::addColumn<bool>("left");

    // The failing address is 16384 bytes into the flash, so the eight 2048-byte blocks before it
    // are kept. The device stays attached.
    QTest::newRow("write fails half way")
        << "fail-write 0x08004000" << 74 << "Failed to write whole chunk" << sectorSize << false;
    // The fault strikes after the last block, so all 20000 bytes are in flash although the tool
    // reports an error.
    QTest::newRow("status after the leave request fails")
        << "leave-status" << 74 << "Error during download get_status" << 20000 << true;
    // Stops at the same address as the first row, but here the device is gone afterwards.
    QTest::newRow("device vanishes during the download")
        << "vanish 0x08004000" << 74 << "Error during download get_status" << sectorSize << true;
}

void TestEmulator::faultDuringDownload()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(int, written);
    QFETCH(bool, left);

    m_state->addFault(device, fault);
    const QByteArray image = pattern(20000, 5);
    const ToolRun download
        = run({ "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", writeWorkFile("fw.bin", image) });
    QCOMPARE(download.exitCode, exitCode);
    QVERIFY2(download.err.contains(message), qPrintable(download.err));
    // For 16384 written bytes, the last 3616 of the image's range must be 0xFF: erased but not
    // programmed.
    QCOMPARE(
        m_state->flash(device, image.size()), image.left(written) + filled(image.size() - written, '\xFF'));
    // Has to come soon after the download, because a device that left returns by itself after its
    // delay.
    QCOMPARE(deviceLines().isEmpty(), left);
    QVERIFY(m_state->faults(device).isEmpty()); // fired once

    // Afterwards the device works again (an error state is cleared by the next run).
    QTRY_COMPARE_WITH_TIMEOUT(deviceLines().size(), 4, 10000);
    // Reads the OTP memory, which the interrupted download did not touch, to show that the device
    // accepts commands again.
    const ToolRun upload
        = run({ "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U", workFile("otp.bin") });
    QVERIFY2(upload.exitCode == 0, qPrintable(upload.err));
}

void TestEmulator::deviceThatCannotBeOpenedIsNotFound()
{
    m_state->addFault(device, QStringLiteral("open-access"));
    const ToolRun listing = run({ "-d", "0483", "-l" });
    // An attached device that cannot be opened is no failure for a listing: the exit code stays 0
    // and only standard error mentions it.
    QCOMPARE(listing.exitCode, 0);
    QVERIFY(!listing.out.contains(QLatin1String("Found DFU")));
    QVERIFY2(listing.err.contains(QLatin1String("LIBUSB_ERROR_ACCESS")), qPrintable(listing.err));

    const ToolRun upload
        = run({ "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U", workFile("otp.bin") });
    QCOMPARE(upload.exitCode, 74);
    QVERIFY2(
        upload.err.contains(QLatin1String("No DFU capable USB device available")), qPrintable(upload.err));
    // The tool must give up before it creates the output file, so no empty file is left behind.
    QVERIFY(!QFileInfo::exists(workFile("otp.bin")));
}

void TestEmulator::corruptedReadBackDiffersInOneByte()
{
    const QByteArray flash = pattern(8192, 6);
    m_state->setFlash(device, flash);
    // Flash starts at 0x08000000, so this address is offset 0x1234, or 4660, in the third
    // 2048-byte block of the upload.
    m_state->addFault(device, QStringLiteral("corrupt-read 0x08001234"));
    // Ends with -U so that each run can append its own file name; dfu-util refuses to upload into
    // an existing file.
    const QStringList upload = { "-d", "0483", "-a", "0", "-s", "0x08000000:8192", "-U" };

    QCOMPARE(run(upload + QStringList { workFile("first.bin") }).exitCode, 0);
    const QByteArray first = readWorkFile("first.bin");
    // The loop below indexes both arrays by the flash's size, so a short upload has to fail here
    // first.
    QCOMPARE(first.size(), flash.size());
    QList<int> differing;
    for (int i = 0; i < flash.size(); ++i) {
        if (first[i] != flash[i])
            differing << i;
    }
    QCOMPARE(differing, QList<int> { 0x1234 });

    // The flash itself is intact: the next read-back matches.
    QCOMPARE(run(upload + QStringList { workFile("second.bin") }).exitCode, 0);
    QCOMPARE(readWorkFile("second.bin"), flash);
}

void TestEmulator::journalRecordsWhatTheDeviceDid_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("journal"); // the entries without their times

    // The 10240-byte image is five blocks of 2048, each 0x800 further on. It fits into sector 0,
    // hence the single erase entry.
    const QStringList blocks = { "write 0x08000000 2048", "write 0x08000800 2048", "write 0x08001000 2048",
        "write 0x08001800 2048", "write 0x08002000 2048" };
    QTest::newRow("whole download") << QString()
                                    << QStringList { "erase 0x08000000" } + blocks + QStringList { "leave" };
    // The tool still sends the erase command and sees it succeed, but the journal lists only what
    // really happened to the memory.
    QTest::newRow("erase that does not take") << "skip-erase" << blocks + QStringList { "leave" };
    // Two blocks precede 0x08001000. The failed one is logged as such, and no leave follows
    // because the tool stops there.
    QTest::newRow("write fails half way")
        << "fail-write 0x08001000"
        << QStringList { "erase 0x08000000" } + blocks.mid(0, 2) + QStringList { "write-failed 0x08001000" };
    // Three blocks are written before 0x08001800; the disappearance itself is journalled as a
    // leave.
    QTest::newRow("device vanishes") << "vanish 0x08001800"
                                     << QStringList { "erase 0x08000000" } + blocks.mid(0, 3)
            + QStringList { "leave" };
}

void TestEmulator::journalRecordsWhatTheDeviceDid()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, journal);

    if (!fault.isEmpty())
        m_state->addFault(device, fault);
    // Reading leaves no trace.
    QCOMPARE(run({ "-d", "0483", "-a", "0", "-s", "0x08000000:4096", "-U", workFile("up.bin") }).exitCode, 0);
    // The fault is already set at this point, so the journal compared at the end also shows that
    // reading did not use it up.
    QVERIFY(m_state->journal(device).isEmpty());

    // The exit code is not checked because it differs between the rows; the journal is what
    // counts.
    run({ "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D",
        writeWorkFile("fw.bin", pattern(10240, 10)) });
    QStringList entries;
    qint64 previous = 0;
    for (const QString& line : m_state->journal(device)) {
        // A line such as "1234 erase 0x08000000" splits into the time 1234 and the entry after it.
        // A first field that is not a number converts to 0 and fails the check below.
        const qint64 at = line.section(' ', 0, 0).toLongLong();
        // Equal times are allowed, since two entries can fall into the same tick.
        QVERIFY2(at >= previous && at > 0, qPrintable(line));
        previous = at;
        entries << line.section(' ', 1);
    }
    QCOMPARE(entries, journal);
}

void TestEmulator::uploadOfAnUnreadableBlockFails()
{
    m_state->setOtp(device, pattern(528, 11));
    m_state->addFault(device, QStringLiteral("read-error 0x1FFF7800"));
    const QStringList otpUpload = { "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U" };
    const ToolRun failed = run(otpUpload + QStringList { workFile("otp.bin") });
    QVERIFY2(failed.exitCode != 0, qPrintable(failed.out));
    // The rest of the device reads as before, and the fault lasts.
    QCOMPARE(run({ "-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U", workFile("up.bin") }).exitCode, 0);
    // Uses a new file name, because a file left by the first attempt would make the tool fail for
    // another reason.
    QVERIFY(run(otpUpload + QStringList { workFile("again.bin") }).exitCode != 0);
}

void TestEmulator::slowUploadCanBeCutShortByAnUnplug()
{
    m_state->setFlash(device, pattern(5 * 2048, 12));
    m_state->addFault(device, QStringLiteral("slow-read 300"));
    // Started directly, since run() returns only after the tool has ended and this test has to act
    // meanwhile.
    QProcess upload;
    upload.setProcessEnvironment(m_state->environment());
    upload.start(EmulatorState::dfuUtil(),
        { "-d", "0483", "-a", "0", "-s", "0x08000000:10240", "-U", workFile("up.bin") });
    QVERIFY(upload.waitForStarted());
    // The upload is still under way once it has begun, and another tool run still reaches the device;
    // pulled meanwhile, the device is gone for the rest of the upload.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(workFile("up.bin")), 10000);
    // Works only because the emulator sleeps through its read delay without holding the state
    // lock.
    QCOMPARE(deviceLines().size(), 4);
    // Without this check the upload might have ended before the unplug, and the test would not
    // exercise an interrupted read.
    QVERIFY(upload.state() == QProcess::Running);
    m_state->setUnplugged(device, true);
    QVERIFY(upload.waitForFinished(30000));
    QVERIFY(upload.exitCode() != 0);
}

void TestEmulator::twoDevicesAreListedAndAddressedBySerial()
{
    m_state->addDevice(secondDevice, secondSerial);
    const QByteArray secondOtp = pattern(512, 7);
    m_state->setOtp(secondDevice, secondOtp);

    // One group of four lines per device, each with its own port and serial.
    const QStringList lines = deviceLines();
    QCOMPARE(lines.size(), 8);
    const QRegularExpression place(QLatin1String(R"re(path="(1-\d)".*serial="([^"]*)"$)re"));
    QMap<QString, QString> serialByPath;
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = place.match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        QCOMPARE(match.captured(2), place.match(lines[i - i % 4]).captured(2));
        serialByPath.insert(match.captured(1), match.captured(2));
    }
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    QCOMPARE(serialByPath, (QMap<QString, QString> { { "1-1", serial }, { "1-2", secondSerial } }));

    const QStringList otpUpload = { "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U" };
    // Without -S the tool cannot choose between two matching devices and must refuse rather than
    // take the first.
    const ToolRun ambiguous = run(otpUpload + QStringList { workFile("any.bin") });
    QCOMPARE(ambiguous.exitCode, 74);
    QVERIFY2(ambiguous.err.contains(QLatin1String("More than one DFU capable USB device found")),
        qPrintable(ambiguous.err));

    const ToolRun chosen
        = run(QStringList { "-S", secondSerial } + otpUpload + QStringList { workFile("second.bin") });
    QCOMPARE(chosen.exitCode, 0);
    // Only the second device was given these OTP bytes, so a match proves that the serial selected
    // the right one.
    QCOMPARE(readWorkFile("second.bin"), secondOtp);
}

void TestEmulator::simulatorPrintsWhatTheRealToolPrints_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");
    // False for the uploads into a new file, which go through and may bring memory map warnings;
    // true where the error texts have to agree.
    QTest::addColumn<bool>("compareErrors");

    const QStringList otpUpload = { "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U" };
    QTest::newRow("listing") << "list" << QStringList { "-d", "0483", "-l" } << true;
    QTest::newRow("OTP upload") << "upload_OTP" << otpUpload + QStringList { "fresh.bin" } << false;
    QTest::newRow("upload into an existing file")
        << "upload_OTP" << otpUpload + QStringList { "existing.bin" } << true;
    // The program names the listed serial in every device command; another board is refused.
    QTest::newRow("OTP upload pinned to the attached serial")
        << "upload_OTP" << otpUpload + QStringList { "fresh.bin", "-S", "SIMULATED" } << false;
    QTest::newRow("OTP upload pinned to a serial that is not attached")
        << "upload_OTP" << otpUpload + QStringList { "fresh.bin", "-S", "0BADF00D0000" } << true;
    QTest::newRow("listing pinned to a serial that is not attached")
        << "list" << QStringList { "-d", "0483", "-l", "-S", "0BADF00D0000" } << true;
}

void TestEmulator::simulatorPrintsWhatTheRealToolPrints()
{
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    QFETCH(bool, compareErrors);

    if (!QFileInfo(QString::fromUtf8(lumetraSimulatorScript)).isExecutable())
        QSKIP("the simulator script is missing");
    // Prepares the simulator's state, which the listing and the compared command below then use.
    QCOMPARE(runSimulator("setup_prepared_config", { "m4_old_firmware" }).exitCode, 0);
    // The emulated device takes the simulated one's serial, so that the texts can be the same.
    const QRegularExpression serialPattern(QLatin1String(R"re(serial="([^"]*)")re"));
    const QString simulatedSerial
        = serialPattern.match(runSimulator("list", { "-d", "0483", "-l" }).out).captured(1);
    QVERIFY(!simulatedSerial.isEmpty());
    m_state->addDevice(device, simulatedSerial);
    writeWorkFile("existing.bin", "old");
    arguments.replaceInStrings(QStringLiteral("SIMULATED"), simulatedSerial);

    const ToolRun simulated = runSimulator(command, arguments);
    // Both tools write into the same directory, and dfu-util would refuse a file the simulator had
    // just created. In rows that create none, the removal does nothing.
    QFile::remove(workFile("fresh.bin"));
    const ToolRun real = run(arguments);
    QCOMPARE(simulated.exitCode, real.exitCode);
    // Device addresses differ from bus to bus; the program does not read them.
    const QRegularExpression address(QLatin1String("devnum=\\d+"));
    // Only the device number is masked; the rest of standard output has to match character for
    // character.
    QCOMPARE(
        QString(simulated.out).replace(address, "devnum=N"), QString(real.out).replace(address, "devnum=N"));
    // dfu-util's warnings about the memory map go to standard error, which the program does not read.
    if (compareErrors)
        QCOMPARE(simulated.err, real.err);
}

QTEST_MAIN(TestEmulator)
#include "tst_emulator.moc"
