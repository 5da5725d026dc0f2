// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' stand-in dfu-util (tests/common) against the real dfu-util and the emulated boot-loaders: the
// same command lines, the same attached devices, the same answers. Tests that use the stand-in rely on it
// choosing devices as the real tool does.

#include "DeviceBlocks.h"
#include "EmulatorState.h"
#include "FakeDfuUtil.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Rows attach these from the front, so the order matters: one attached device is serials[0], and a
// row can attach two at most.
const QStringList serials = { QStringLiteral("3276365D3231"), QStringLiteral("3276365D3232") };

// What a run of either program is reduced to, so that two runs can be compared field by field. An
// exit code of -1 means that there was no normal end.
struct Answer
{
    int exitCode = -1;
    QString banner; // standard output up to the first device line or message
    QStringList devices; // "alt serial" of each listed line
    QStringList errors; // lines on standard error, without the warnings the stand-in leaves out
    QByteArray upload; // what the -U file holds afterwards
};

// Runs one command to its end. `uploadPath` must be the path already put into `arguments` for -U,
// since it is not looked up there.
Answer ask(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
    const QString& uploadPath)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Answer answer;
    // A program that did not start or is still running after 30 s gives the default answer, exit
    // code -1 and the rest empty; the destructor of QProcess kills what still runs.
    if (!process.waitForFinished(30000))
        return answer;
    answer.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    answer.banner = out.left(FakeDfuUtil::banner().size());
    // A line with alt=2 and serial="3276365D3231" becomes "2 3276365D3231".
    static const QRegularExpression deviceLine(
        QStringLiteral("^Found DFU: .*alt=(\\d).*serial=\"([^\"]*)\"$"));
    for (const QString& line : out.split('\n')) {
        const QRegularExpressionMatch match = deviceLine.match(line);
        // Lines are kept in the order printed, so a different listing order fails the comparison
        // too.
        if (match.hasMatch())
            answer.devices << match.captured(1) + ' ' + match.captured(2);
    }
    // Device numbers depend on the bus; they are left out.
    static const QRegularExpression deviceNumber(QStringLiteral("devnum \\d+"));
    // Each line is a copy because replace() changes it in place: "devnum 7" becomes "devnum N".
    for (QString line : QString::fromUtf8(process.readAllStandardError()).split('\n')) {
        if (!line.isEmpty() && !line.startsWith(QLatin1String("dfu-util: Non-valid multiplier")))
            answer.errors << line.replace(deviceNumber, QStringLiteral("devnum N"));
    }
    // Without a file the upload stays empty, as in the list rows, which have no -U.
    QFile file(uploadPath);
    if (file.open(QIODevice::ReadOnly))
        answer.upload = file.readAll();
    return answer;
}

} // namespace

class TestFakeDfuUtil : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip here skips every row, as there would be no real answer to compare with.
        if (!QFileInfo(EmulatorState::dfuUtil()).isExecutable())
            QSKIP("dfu-util is not installed");
    }

    void answersLikeTheRealTool_data()
    {
        QTest::addColumn<int>("attached"); // the first n of `serials`
        QTest::addColumn<QStringList>("arguments"); // "UPLOAD" stands for the -U file
        QTest::addColumn<QString>("denied"); // the serial of a boot-loader that may not be opened; "*": all

        const QStringList list = { "-d", "0483", "-l" };
        const QStringList otp = { "-d", "0483", "-a", "2", "-s", "0x1FFF7800:512", "-U", "UPLOAD" };
        const QStringList flash = { "-d", "0483", "-a", "0", "-s", "0x08000000:4096", "-U", "UPLOAD" };
        const QStringList first = { "-S", serials[0] };
        const QStringList second = { "-S", serials[1] };
        const QStringList absent = { "-S", "0BADF00D" };

        QTest::newRow("list, nothing attached") << 0 << list << QString();
        QTest::newRow("list, one") << 1 << list << QString();
        QTest::newRow("list, two") << 2 << list << QString();
        QTest::newRow("list, two, one selected") << 2 << second + list << QString();
        QTest::newRow("list, serial not attached") << 1 << absent + list << QString();
        QTest::newRow("OTP, nothing attached") << 0 << otp << QString();
        QTest::newRow("OTP, one") << 1 << otp << QString();
        QTest::newRow("OTP, one selected") << 1 << first + otp << QString();
        QTest::newRow("OTP, two") << 2 << otp << QString();
        QTest::newRow("OTP, two, the second selected") << 2 << second + otp << QString();
        QTest::newRow("OTP, serial not attached") << 1 << absent + otp << QString();
        // With one device attached, serials[1] is set up on neither side.
        QTest::newRow("OTP, serial of a detached device") << 1 << second + otp << QString();
        QTest::newRow("flash, one") << 1 << flash << QString();
        QTest::newRow("flash, two") << 2 << flash << QString();
        QTest::newRow("list, the one attached may not be opened") << 1 << list << "*";
        QTest::newRow("list, two, the second may not be opened") << 2 << list << serials[1];
    }

    void answersLikeTheRealTool()
    {
        QFETCH(int, attached);
        QFETCH(QStringList, arguments);
        QFETCH(QString, denied);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        // Declared after `work`, so it is destroyed before the folder that holds its state is
        // removed.
        EmulatorState emulator(work.filePath("emulator"));
        FakeDfuUtil standIn;
        QVERIFY(standIn.isValid());
        // Each device gets contents made from its own numbers (36 and 5, then 37 and 6), so an
        // upload from the wrong one can show.
        for (int i = 0; i < attached; ++i) {
            const QString device = QStringLiteral("dev%1").arg(i + 1);
            const QByteArray otp = otpBlock(quint8(36 + i));
            const QByteArray flash = firmwareImage(quint8(36 + i), "2.0.3", 4096, 5 + i);
            emulator.addDevice(device, serials[i]);
            emulator.setOtp(device, otp);
            emulator.setFlash(device, flash);
            QVERIFY(standIn.setDevice(serials[i], otp, flash));
            if (denied == "*" || denied == serials[i])
                emulator.addFault(device, "open-access");
        }
        if (!denied.isEmpty())
            standIn.setFault("list", denied == "*" ? QStringLiteral("noaccess") : "noaccess " + denied);
        standIn.attach(serials.mid(0, attached));

        // Separate files, so that neither run can pick up the other's upload.
        const QString realUpload = work.filePath("real.bin");
        const QString standInUpload = work.filePath("stand-in.bin");
        // replaceInStrings changes the list it is called on, so each run gets a copy and "UPLOAD"
        // is still there for the second.
        const Answer real
            = ask(EmulatorState::dfuUtil(), QStringList(arguments).replaceInStrings("UPLOAD", realUpload),
                emulator.environment(), realUpload);
        const Answer fake
            = ask(standIn.path("dfu-util"), QStringList(arguments).replaceInStrings("UPLOAD", standInUpload),
                QProcessEnvironment::systemEnvironment(), standInUpload);

        // Checked first: if both programs timed out, their answers would be equal and the
        // comparisons below would pass.
        QVERIFY(real.exitCode >= 0);
        QCOMPARE(fake.exitCode, real.exitCode);
        QCOMPARE(fake.banner, real.banner);
        QCOMPARE(fake.devices, real.devices);
        QCOMPARE(fake.errors, real.errors);
        QCOMPARE(fake.upload, real.upload);
    }
};

QTEST_MAIN(TestFakeDfuUtil)
#include "tst_fakedfuutil.moc"
