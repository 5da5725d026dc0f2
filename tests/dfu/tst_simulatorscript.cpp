// SPDX-License-Identifier: GPL-3.0-or-later
// Runs dfu-util_simulator.sh the way the program does and reads what it gives back with the
// program's own parsers, so that simulator mode shows the flow what a real boot-loader would.
#include "TestPathsConfig.h"
#include "dfu/DeviceListing.h"
#include "dfu/ToolRunner.h"
#include "records/FwInfo.h"
#include "records/OtpInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Starts the simulator script as a child process, once per command, and checks its exit code,
// output and written files. The simulated device lives between those runs in the folder that
// LUMETRA_SIMULATOR_STATE names. A test puts a prepared configuration there, or lets the script
// create its default, and then lists, uploads or downloads against it. init() gives every data row
// a new folder and environment, so no state passes from one row to the next. A variable put into
// m_environment reaches only the runs started after it, so its place among the calls matters.
struct ScriptRun
{
    // Stays at -1 when the script did not start, did not end in time or crashed, so a check for a
    // real exit code fails.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The argument lists end in -U or -D because the file path is appended as that option's value;
// nothing may come between them.
const QStringList otpUpload = { "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U" };
// 2048 bytes cover the info block that makeImage() writes: it starts at 512 and ends before 652.
const QStringList fwInfoUpload = { "-d", "0483", "-a", "0", "-s", "0x08000000:2048", "-U" };
// The leave modifier makes the device drop off after the download, which is what the reappearance
// delay then acts on.
const QStringList flashDownload = { "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D" };

QStringList flashUpload(int size)
{
    return { "-d", "0483", "-a", "0", "-s", QStringLiteral("0x08000000:%1").arg(size), "-U" };
}

// A raw image of the given size: vector table, info block at 0x200, counting filler.
QByteArray makeImage(quint8 type, const QByteArray& revision, int size)
{
    // The size must be at least 652, the end of the info block, so that the fixed-position writes
    // below stay inside the image.
    QByteArray image(size, '\0');
    // The filler repeats only after 256 bytes, since 7 is odd: byte 0 is 3, byte 36 is 255, byte
    // 37 wraps to 6. A read-back that is shifted by a few bytes therefore does not compare equal.
    for (int i = 0; i < size; ++i)
        image[i] = char(i * 7 + 3);
    auto putText = [&image](int at, const QByteArray& text) {
        // Swaps 32 bytes for exactly 32, text plus zero padding, so nothing behind the field
        // moves. The text may have at most 32 bytes; a longer one would push the rest of the block
        // along.
        image.replace(at, 32, text + QByteArray(32 - text.size(), '\0'));
    };
    int at = 0x200;
    // Four marker bytes, the type and three filler bytes make 8, so the four text fields lie at 8,
    // 40, 72 and 104 and the end marker at 136.
    image.replace(at, 8, QByteArray("\x12\x47\x23\x01", 4) + char(type) + QByteArray(3, '\xff'));
    putText(at + 8, "Test firmware");
    putText(at + 40, revision);
    putText(at + 72, "Key");
    putText(at + 104, "Value");
    image.replace(at + 136, 4, QByteArray("\x13\x47\x23\x01", 4));
    return image;
}

// A file that cannot be opened gives the same empty array as an empty one, so callers have to
// compare content or size.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when this returns, so a script started afterwards can read what was written.
// A short write counts as failure.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestSimulatorScript : public QObject
{
    Q_OBJECT

private:
    // QTemporaryDir deletes its folder when destroyed, so the assignment in init() also clears
    // away the files of the previous row.
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_environment;
    // Counts on through all tests. Uploads need this, because the script refuses to write to a
    // file that exists.
    int m_fileCounter = 0;

    QString statePath() const { return m_dir->filePath(QStringLiteral("state")); }
    // Gives a new name at each call and creates no file. Keep the result in a variable if the file
    // is to be read later.
    QString newFilePath() { return m_dir->filePath(QStringLiteral("file-%1.bin").arg(++m_fileCounter)); }

    // Builds the command line in the order command, optional flag, arguments: "list" becomes
    // --dfu-util-command list --fast-progress -d 0483 -l. The tool's own arguments stay last and
    // unchanged.
    ScriptRun run(const QString& command, const QStringList& arguments, bool fast = true)
    {
        QStringList all = { QStringLiteral("--dfu-util-command"), command };
        if (fast)
            all << QStringLiteral("--fast-progress");
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(QString::fromUtf8(lumetraSimulatorScript), all + arguments);
        ScriptRun result;
        // A failed start, a crash or more than 20 seconds all return the untouched result: exit
        // code -1 and no output.
        if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // The classification of one listing; a failed run gives a value no listing can have.
    ListingCode listing()
    {
        const ScriptRun result = run(QStringLiteral("list"), { "-d", "0483", "-l" });
        if (result.exitCode != 0)
            return static_cast<ListingCode>(-1);
        // Only standard output is classified; messages on the error channel do not influence the
        // result.
        return classifyListing(QString::fromUtf8(result.out)).code;
    }

    // A test that supplies its own image sets LUMETRA_SIM_FIRMWARE before this call, since the
    // configuration is prepared here.
    bool setUp(const QString& configuration)
    {
        return run(QStringLiteral("setup_prepared_config"), { configuration }).exitCode == 0;
    }

    // Uploads with the given arguments into a fresh file; empty when the upload failed.
    QByteArray upload(const QStringList& arguments)
    {
        // The path must not exist yet. OTP reads do not come through here, as the command is fixed
        // to upload_FW; those tests call run() themselves.
        const QString path = newFilePath();
        const ScriptRun result = run(QStringLiteral("upload_FW"), arguments + QStringList { path });
        return result.exitCode == 0 ? readAll(path) : QByteArray();
    }

    // Returns the script's exit code, or -1 when the image could not be written or the script did
    // not end normally.
    int download(const QByteArray& image)
    {
        const QString path = newFilePath();
        if (!writeAll(path, image))
            return -1;
        return run(QStringLiteral("download_FW"), flashDownload + QStringList { path }).exitCode;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Starts from the real environment so that the script still finds its shell and tools
        // through PATH.
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("LUMETRA_SIMULATOR_STATE"), statePath());
        // Values left over in the caller's shell would change the image or the delay and with them
        // the expected results.
        m_environment.remove(QStringLiteral("LUMETRA_SIM_FIRMWARE"));
        m_environment.remove(QStringLiteral("LUMETRA_SIM_REAPPEAR_MS"));
    }

    void versionPrintsTheExpectedBanner()
    {
        const ScriptRun result = run(QStringLiteral("version"), { "-V" }, false);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(QString::fromUtf8(result.out), expectedVersionBanner());
    }

    void stateIsCreatedPrivatelyWithTheDefaultDevice()
    {
        // The parent folder "nested" does not exist either, so the first command has to create
        // both levels.
        m_environment.insert(QStringLiteral("LUMETRA_SIMULATOR_STATE"), m_dir->filePath("nested/state"));
        // No configuration is set up first: the listing alone must create the state with its
        // default device.
        QCOMPARE(listing(), ListingCode::one_dfu_device);
        const QFileInfo state(m_dir->filePath("nested/state"));
        QVERIFY(state.isDir());
        // Qt reports the current user's rights in addition to the owner's, so mode 0700 shows up
        // as both sets. Exact equality also proves that group and others have no rights.
        QCOMPARE(int(state.permissions()),
            int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                | QFile::ExeUser));
        QCOMPARE(readFwInfoFile(m_dir->filePath("nested/state/flash.bin")).rev, QStringLiteral("2.0.3"));
    }

    void listingHasTheDfuUtilFormat_data()
    {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("devices");
        QTest::newRow("one device") << "m4_old_firmware" << int(ListingCode::one_dfu_device) << 1;
        QTest::newRow("no device") << "no_device" << int(ListingCode::no_dfu_device) << 0;
        QTest::newRow("two devices") << "two_devices" << int(ListingCode::multiple_dfu_devices) << 2;
    }

    void listingHasTheDfuUtilFormat()
    {
        QFETCH(QString, configuration);
        QFETCH(int, code);
        QFETCH(int, devices);
        QVERIFY(setUp(configuration));

        const ScriptRun result = run(QStringLiteral("list"), { "-d", "0483", "-l" }, false);
        QCOMPARE(result.exitCode, 0);
        const QString output = QString::fromUtf8(result.out);
        QVERIFY(output.startsWith(expectedVersionBanner()));
        const QStringList lines = output.mid(expectedVersionBanner().size()).split('\n', Qt::SkipEmptyParts);
        // Each device prints four lines, one per alternate setting: 4 for one device, 8 for two.
        // Without a device there are none and the loop below does not run.
        QCOMPARE(lines.size(), 4 * devices);
        static const QRegularExpression line(
            "^Found DFU: \\[0483:df11\\] ver=2200, devnum=\\d+, cfg=1, intf=0, path=\"1-\\d\", alt=(\\d), "
            "name=\"(@[^\"]+)\", serial=\"[0-9A-F]{12}\"$");
        // In printing order, which runs from alternate setting 3 down to 0. OTP memory is
        // therefore 2 and internal flash 0, the values that the -a arguments above use.
        const QStringList names = {
            "@Device Feature/0xFFFF0000/01*004 e",
            "@OTP Memory /0x1FFF7800/01*512 e,01*016 e",
            "@Option Bytes  /0x1FFFC000/01*016 e",
            "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
        };
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = line.match(lines.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
            QCOMPARE(match.captured(1).toInt(), 3 - i % 4);
            QCOMPARE(match.captured(2), names.at(i % 4));
        }

        const ListingClassification classification = classifyListing(output);
        QCOMPARE(int(classification.code), code);
        // Serials are counted per device, although each one appears on four lines.
        QCOMPARE(classification.serials.size(), devices);
    }

    void uploadWritesTheRequestedBytes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("size");
        QTest::newRow("OTP block") << "upload_OTP" << otpUpload << 512;
        QTest::newRow("firmware info") << "upload_FW" << fwInfoUpload << 2048;
        QTest::newRow("read-back inside the image") << "upload_FW" << flashUpload(1000) << 1000;
        QTest::newRow("read-back of the whole image") << "upload_FW" << flashUpload(3000) << 3000;
        // The image has 3000 bytes, so this read needs 2000 bytes from behind its end.
        QTest::newRow("read-back past the image") << "upload_FW" << flashUpload(5000) << 5000;
    }

    void uploadWritesTheRequestedBytes()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, arguments);
        QFETCH(int, size);
        const QByteArray image = makeImage(36, "2.1.0", 3000);
        const QString imagePath = m_dir->filePath("image.bin");
        QVERIFY(writeAll(imagePath, image));
        // Has to come before setUp(), which puts this image into the simulated flash.
        m_environment.insert(QStringLiteral("LUMETRA_SIM_FIRMWARE"), imagePath);
        QVERIFY(setUp("m4_current"));

        const QString path = newFilePath();
        const ScriptRun result = run(command, arguments + QStringList { path });
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.endsWith("\nUpload done.\n"));
        const QByteArray bytes = readAll(path);
        QCOMPARE(bytes.size(), size);
        if (command == "upload_FW") {
            // Flash past the stored image is erased.
            QCOMPARE(bytes.left(image.size()), image.left(size));
            // For a read of 5000 this expects 2000 bytes of 0xff. For 1000 the difference is
            // -2000, and qMax makes it an empty array.
            QCOMPARE(bytes.mid(image.size()), QByteArray(qMax(0, size - image.size()), '\xff'));
        }
    }

    void uploadRefusesAnExistingFile()
    {
        const QString path = newFilePath();
        QVERIFY(writeAll(path, "keep"));
        const ScriptRun result = run("upload_OTP", otpUpload + QStringList { path });
        QCOMPARE(result.exitCode, 73);
        QCOMPARE(result.err, "dfu-util: Cannot open file " + path.toUtf8() + " for writing: File exists\n");
        // The old content must survive, so the refusal has to come before the file is opened for
        // writing.
        QCOMPARE(readAll(path), QByteArray("keep"));
    }

    void uploadNeedsExactlyOneDevice_data()
    {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("none") << "no_device" << QByteArray("No DFU capable USB device available");
        QTest::newRow("two") << "two_devices" << QByteArray("More than one DFU capable USB device found!");
    }

    void uploadNeedsExactlyOneDevice()
    {
        QFETCH(QString, configuration);
        QFETCH(QByteArray, message);
        QVERIFY(setUp(configuration));
        const QString path = newFilePath();
        const ScriptRun result = run("upload_OTP", otpUpload + QStringList { path });
        QCOMPARE(result.exitCode, 74);
        // Only the start of the message is compared, so text after it may vary.
        QVERIFY2(result.err.startsWith("dfu-util: " + message), result.err.constData());
        // A refused upload must not leave a file behind, not even an empty one.
        QVERIFY(!QFile::exists(path));
    }

    void downloadStoresTheImageAndTheDeviceComesBack()
    {
        QVERIFY(setUp("m4_old_firmware"));
        // Pins the revision before the download, so that the 7.7.7 read later can only come from
        // the new image.
        QCOMPARE(parseFwInfo(upload(fwInfoUpload)).rev, QStringLiteral("2.0.3"));
        const QByteArray image = makeImage(36, "7.7.7", 10000);

        // Stays away for as long as the reappearance delay says.
        m_environment.insert(QStringLiteral("LUMETRA_SIM_REAPPEAR_MS"), QStringLiteral("600000"));
        const QString imagePath = newFilePath();
        QVERIFY(writeAll(imagePath, image));
        const ScriptRun result = run("download_FW", flashDownload + QStringList { imagePath });
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.contains(
            "Download done.\nFile downloaded successfully\nSubmitting leave request...\n"));
        QCOMPARE(listing(), ListingCode::no_dfu_device);
        // While the device is away an upload fails with the same code as in a configuration
        // without a device.
        QCOMPARE(run("upload_OTP", otpUpload + QStringList { newFilePath() }).exitCode, 74);

        // The delay is judged at each command and not fixed by the download: lowering it from ten
        // minutes to 0 brings the device back at once.
        m_environment.insert(QStringLiteral("LUMETRA_SIM_REAPPEAR_MS"), QStringLiteral("0"));
        QCOMPARE(listing(), ListingCode::one_dfu_device);
        QCOMPARE(parseFwInfo(upload(fwInfoUpload)).rev, QStringLiteral("7.7.7"));
        QCOMPARE(upload(flashUpload(image.size())), image);
    }

    void deviceReappearsByItself()
    {
        m_environment.insert(QStringLiteral("LUMETRA_SIM_REAPPEAR_MS"), QStringLiteral("300"));
        QCOMPARE(download(makeImage(36, "7.7.7", 4096)), 0);
        // Each try starts the script again, and only elapsed time changes the answer. The long
        // limit leaves room for slow machines.
        QTRY_COMPARE_WITH_TIMEOUT(listing(), ListingCode::one_dfu_device, 10000);
    }

    // The state files are data that anyone with access to the state folder may have written: none of
    // their text may be run, and a number that is not one counts as missing.
    void stateFilesAreOnlyData_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("expectedInOutput");
        QTest::newRow("device number, listing") << "devnum"
                                                << "list" << QByteArray("devnum=5,");
        QTest::newRow("device number, download with leave") << "devnum"
                                                            << "download" << QByteArray();
        QTest::newRow("time the device left") << "left_at"
                                              << "list" << QByteArray("devnum=5,");
        QTest::newRow("stored flash size") << "flash.size"
                                           << "upload" << QByteArray();
    }

    void stateFilesAreOnlyData()
    {
        QFETCH(QString, file);
        QFETCH(QString, command);
        QFETCH(QByteArray, expectedInOutput);
        QVERIFY(setUp("m4_old_firmware"));
        const QString mark = m_dir->filePath("ran");
        // Written after setUp(), which prepares the state files. The text is an array subscript
        // holding a command substitution: a shell that evaluated it as a number would run touch
        // and create the mark.
        QVERIFY(writeAll(statePath() + "/" + file, "alt_names[$(touch '" + mark.toUtf8() + "')]\n"));

        ScriptRun result;
        if (command == "list") {
            result = run("list", { "-d", "0483", "-l" });
        } else if (command == "upload") {
            result = run("upload_FW", flashUpload(1000) + QStringList { newFilePath() });
        } else {
            const QString image = newFilePath();
            QVERIFY(writeAll(image, makeImage(36, "7.7.7", 4096)));
            result = run("download_FW", flashDownload + QStringList { image });
            // The unusable number counts as 5, as the listing row expects, and the device's return
            // after leaving raises it to 6.
            QCOMPARE(readAll(statePath() + "/devnum"), QByteArray("6\n"));
        }
        QVERIFY2(!QFile::exists(mark), result.err.constData());
        QCOMPARE(result.exitCode, 0);
        // The download may write to the error channel; the other commands must stay silent there,
        // so a shell complaint about the bad number fails the row.
        QVERIFY2(result.err.isEmpty() || command == "download", result.err.constData());
        // Rows with a default QByteArray pass here with any output; they rest on the checks above.
        QVERIFY2(result.out.contains(expectedInOutput), result.out.constData());
    }

    void unknownConfigurationIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown name") << QStringList { "m5_future" };
        QTest::newRow("no name") << QStringList();
    }

    void unknownConfigurationIsRefused()
    {
        QFETCH(QStringList, arguments);
        // Starts from no device because the default state has one: a refused call that reset the
        // state would show in the listing.
        QVERIFY(setUp("no_device"));
        QCOMPARE(run("setup_prepared_config", arguments).exitCode, 2);
        QCOMPARE(listing(), ListingCode::no_dfu_device);
    }

    void configurationsIdentifyAsDescribed_data()
    {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<bool>("otpBlank");
        QTest::addColumn<int>("otpType");
        QTest::addColumn<bool>("fwValid");
        QTest::addColumn<int>("fwType");
        QTest::addColumn<QString>("fwRevision");
        QTest::newRow("older M4") << "m4_old_firmware" << false << 36 << true << 36 << "2.0.3";
        QTest::newRow("current M4") << "m4_current" << false << 36 << true << 36 << "2.1.0";
        QTest::newRow("erased flash") << "m4_erased_flash" << false << 36 << false << 0 << "";
        QTest::newRow("blank OTP") << "blank_otp" << true << 0 << false << 0 << "";
        QTest::newRow("other product") << "other_product" << false << 30 << true << 30 << "1.4.2";
    }

    void configurationsIdentifyAsDescribed()
    {
        QFETCH(QString, configuration);
        QFETCH(bool, otpBlank);
        QFETCH(int, otpType);
        QFETCH(bool, fwValid);
        QFETCH(int, fwType);
        QFETCH(QString, fwRevision);
        // m4_current carries whatever image the build embeds (the demo image is at 2.1.0).
        const QString embedded = QString::fromUtf8(lumetraEmbeddedFirmwareBin);
        const bool embeddedBuilt = QFile::exists(embedded);
        if (embeddedBuilt) {
            m_environment.insert(QStringLiteral("LUMETRA_SIM_FIRMWARE"), embedded);
            // Expected values come from the embedded file itself, so the row follows the image of
            // the build. The other rows keep their table values although the variable is set for
            // them too.
            if (configuration == "m4_current") {
                fwType = readFwInfoFile(embedded).product.type;
                fwRevision = readFwInfoFile(embedded).rev;
            }
        }
        QVERIFY(setUp(configuration));
        QCOMPARE(listing(), ListingCode::one_dfu_device);

        const QString otpPath = newFilePath();
        QCOMPARE(run("upload_OTP", otpUpload + QStringList { otpPath }).exitCode, 0);
        const OTP_Info otp = readOtpInfoFile(otpPath);
        QCOMPARE(otp.blank, otpBlank);
        QCOMPARE(otp.valid, !otpBlank);
        QCOMPARE(int(otp.product.type), otpType);
        const FW_Info fw = parseFwInfo(upload(fwInfoUpload));
        QCOMPARE(fw.valid, fwValid);
        QCOMPARE(int(fw.product.type), fwType);
        QCOMPARE(fw.rev, fwRevision);

        // A device at the embedded revision carries exactly the embedded image.
        if (configuration == "m4_current" && embeddedBuilt) {
            const QByteArray image = readAll(embedded);
            QCOMPARE(upload(flashUpload(image.size())), image);
        }
    }

    // Each row breaks at most one step, and the columns follow the order of the calls: OTP read,
    // download, revision read, whole read-back.
    void faultyDevices_data()
    {
        QTest::addColumn<QString>("configuration");
        QTest::addColumn<int>("otpExitCode");
        QTest::addColumn<int>("downloadExitCode");
        QTest::addColumn<QString>("revisionAfter");
        QTest::addColumn<bool>("readBackMatches");
        QTest::newRow("healthy") << "m4_old_firmware" << 0 << 0 << "7.7.7" << true;
        QTest::newRow("identification fails") << "identify_fails" << 74 << 0 << "" << false;
        // A failed download must leave the old image in place, hence the old revision.
        QTest::newRow("download fails") << "download_fails" << 0 << 74 << "2.0.3" << false;
        QTest::newRow("read-back differs") << "readback_differs" << 0 << 0 << "7.7.7" << false;
        // The identification reads a page at most; only the whole read-back fails.
        QTest::newRow("read-back fails") << "readback_fails" << 0 << 0 << "7.7.7" << false;
    }

    void faultyDevices()
    {
        QFETCH(QString, configuration);
        QFETCH(int, otpExitCode);
        QFETCH(int, downloadExitCode);
        QFETCH(QString, revisionAfter);
        QFETCH(bool, readBackMatches);
        // Lets the device return at once, so the listing right after the download finds it.
        m_environment.insert(QStringLiteral("LUMETRA_SIM_REAPPEAR_MS"), QStringLiteral("0"));
        QVERIFY(setUp(configuration));
        QCOMPARE(run("upload_OTP", otpUpload + QStringList { newFilePath() }).exitCode, otpExitCode);

        // Larger than the 2048 bytes of the revision read, so the whole read-back asks for more
        // than identification does.
        const QByteArray image = makeImage(36, "7.7.7", 12000);
        QCOMPARE(download(image), downloadExitCode);
        QCOMPARE(listing(), ListingCode::one_dfu_device);
        QCOMPARE(parseFwInfo(upload(fwInfoUpload)).rev, revisionAfter);
        // upload() returns an empty array on failure, so a failed read-back and a differing one
        // both count as no match.
        QCOMPARE(upload(flashUpload(image.size())) == image, readBackMatches);
    }
};

// Supplies main(). The moc file must be included after the class because Q_OBJECT is used in a
// source file here; without it the meta-object code would be missing.
QTEST_MAIN(TestSimulatorScript)
#include "tst_simulatorscript.moc"
