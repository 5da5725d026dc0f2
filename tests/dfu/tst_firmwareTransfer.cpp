#include "FakeDfuUtil.h"
#include "LogCapture.h"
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

} // namespace

class TestFirmwareTransfer : public QObject
{
    Q_OBJECT

private slots:
    void download_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QStringList>("pinning");
        QTest::newRow("success") << 0 << QString() << QStringList();
        QTest::newRow("failure") << 3 << QString() << QStringList();
        // Another board attached meanwhile is refused by the tool itself.
        QTest::newRow("pinned to the listed board")
            << 0 << "3276376C3432" << QStringList { "-S", "3276376C3432" };
    }

    void download()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, serial);
        QFETCH(QStringList, pinning);
        FakeDfuUtil tool;
        QVERIFY(tool.isValid());
        tool.setExitCode(1, exitCode);
        const QString image = tool.path("firmware.bin");
        LogCapture quiet;
        QCOMPARE(flashFirmware(image, serial), exitCode);
        QCOMPARE(tool.callCount(), 1);
        QCOMPARE(tool.arguments(1),
            QStringList({ "-d", "0483", "-a", "0", "-s", "0x08000000:leave", "-D", image }) + pinning);
    }

    void verify_data()
    {
        QTest::addColumn<QByteArray>("readBack"); // null: the tool writes no file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("olderFile"); // a read-back equal to the image is left from before
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QString>("serial"); // empty: not pinned

        QByteArray differing = image1000();
        differing[500] = char(differing.at(500) ^ 0x01);
        QTest::newRow("equal") << image1000() << 0 << false << true << QString();
        QTest::newRow("equal, older file replaced") << image1000() << 0 << true << true << QString();
        QTest::newRow("one byte differs") << differing << 0 << false << false << QString();
        QTest::newRow("one byte short") << image1000().left(999) << 0 << false << false << QString();
        QTest::newRow("one byte more") << image1000() + 'x' << 0 << false << false << QString();
        QTest::newRow("read-back fails, older file present")
            << QByteArray() << 1 << true << false << QString();
        QTest::newRow("no file written, older file present")
            << QByteArray() << 0 << true << false << QString();
        QTest::newRow("equal, pinned to the listed board")
            << image1000() << 0 << false << true << QStringLiteral("3276376C3432");
    }

    void verify()
    {
        QFETCH(QByteArray, readBack);
        QFETCH(int, exitCode);
        QFETCH(bool, olderFile);
        QFETCH(bool, matches);
        QFETCH(QString, serial);

        FakeDfuUtil tool;
        QVERIFY(tool.isValid());
        const QString image = tool.path("firmware.bin");
        const QString upload = tool.path("uploaded_FW.bin");
        writeFile(image, image1000());
        if (olderFile)
            writeFile(upload, image1000());
        if (!readBack.isNull())
            tool.setUpload(1, readBack);
        tool.setExitCode(1, exitCode);

        LogCapture quiet;
        QCOMPARE(verifyFirmware(image, upload, serial), matches);
        QCOMPARE(tool.callCount(), 1);
        const QStringList pinning = serial.isEmpty() ? QStringList() : QStringList { "-S", serial };
        QCOMPARE(tool.arguments(1),
            QStringList({ "-d", "0483", "-a", "0", "-s", "0x08000000:1000", "-U", upload }) + pinning);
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
        FakeDfuUtil tool;
        QVERIFY(tool.isValid());
        const QString image = tool.path("firmware.bin");
        if (exists)
            writeFile(image, QByteArray());
        QVERIFY(!verifyFirmware(image, tool.path("uploaded_FW.bin")));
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
