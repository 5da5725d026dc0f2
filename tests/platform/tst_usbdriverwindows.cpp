// SPDX-License-Identifier: GPL-3.0-or-later
// The USB driver package under Wine: what Wine's set-up functions show of the INF and the driver store,
// and that the steps Wine does not have fail with a reason instead of bringing the program down.
#include "LogCapture.h"
#include "platform/UsbDriver.h"
#include "platform/windows/UsbDriverPackage.h"
#include "platform/windows/UsbDriverSigning.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <setupapi.h>

namespace {

QString windowsInfFolder()
{
    wchar_t folder[MAX_PATH] = {};
    ::GetWindowsDirectoryW(folder, MAX_PATH);
    return QDir::fromNativeSeparators(QString::fromWCharArray(folder)) + QStringLiteral("/INF");
}

// The fields of the first line with `key` in `section`, as the system's INF parser reads them.
QStringList infFields(HINF inf, const QString& section, const QString& key)
{
    INFCONTEXT line;
    if (!::SetupFindFirstLineW(inf, section.toStdWString().c_str(), key.toStdWString().c_str(), &line))
        return {};
    QStringList fields;
    for (DWORD field = 1; field <= ::SetupGetFieldCount(&line); ++field) {
        wchar_t text[256] = {};
        if (!::SetupGetStringFieldW(&line, field, text, 256, nullptr))
            return {};
        fields << QString::fromWCharArray(text);
    }
    return fields;
}

// A catalog stands in for the signed one: Wine makes none, and its store takes a package without checking.
void writeUnsignedPackage(const QString& folder)
{
    QVERIFY(writeUsbDriverInf(folder).ok);
    QFile catalog(QDir(folder).filePath(QLatin1String(usbDriverCatalogFileName)));
    QVERIFY(catalog.open(QIODevice::WriteOnly));
    catalog.write("not signed");
}

} // namespace

class TestUsbDriverWindows : public QObject
{
    Q_OBJECT

private slots:
    void infReadsAsWinUsbForTheBootLoader_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("an NT INF") << "Version"
                                   << "Signature" << QStringList { "$Windows NT$" };
        QTest::newRow("USB device class")
            << "Version"
            << "ClassGuid" << QStringList { "{88BAE032-5A81-49f0-BC3D-A4FF138216D6}" };
        QTest::newRow("names its catalog") << "Version"
                                           << "CatalogFile" << QStringList { usbDriverCatalogFileName };
        QTest::newRow("64-bit models")
            << "Manufacturer"
            << "Lumetra" << QStringList { "Lumetra", "NTamd64", "NTarm64", "NTx86" };
        QTest::newRow("the boot-loader's hardware id")
            << "Lumetra.NTamd64"
            << "STM32 boot-loader (Lumetra M4)" << QStringList { "Lumetra_Dfu", "USB\\VID_0483&PID_DF11" };
        QTest::newRow("install from winusb.inf") << "Lumetra_Dfu"
                                                 << "Include" << QStringList { "winusb.inf" };
        QTest::newRow("WinUSB's install section") << "Lumetra_Dfu"
                                                  << "Needs" << QStringList { "WINUSB.NT" };
        QTest::newRow("WinUSB's service") << "Lumetra_Dfu.Services"
                                          << "Needs" << QStringList { "WINUSB.NT.Services" };
        QTest::newRow("services from winusb.inf") << "Lumetra_Dfu.Services"
                                                  << "Include" << QStringList { "winusb.inf" };
        QTest::newRow("hardware keys") << "Lumetra_Dfu.HW"
                                       << "AddReg" << QStringList { "Lumetra_Dfu_AddReg" };
    }

    void infReadsAsWinUsbForTheBootLoader()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QStringList, fields);
        QTemporaryDir dir;
        QVERIFY(writeUsbDriverInf(dir.path()).ok);
        const std::wstring path
            = QDir::toNativeSeparators(QDir(dir.path()).filePath(QLatin1String(usbDriverInfFileName)))
                  .toStdWString();
        UINT errorLine = 0;
        const HINF inf = ::SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
        QVERIFY2(inf != INVALID_HANDLE_VALUE, qPrintable(QStringLiteral("error at line %1").arg(errorLine)));
        const QStringList read = infFields(inf, section, key);
        ::SetupCloseInfFile(inf);
        QCOMPARE(read, fields);
    }

    // The interface GUID that libusb looks for, as a multi-string value in the device's own key.
    void infAddsTheDeviceInterface()
    {
        QTemporaryDir dir;
        QVERIFY(writeUsbDriverInf(dir.path()).ok);
        const std::wstring path
            = QDir::toNativeSeparators(QDir(dir.path()).filePath(QLatin1String(usbDriverInfFileName)))
                  .toStdWString();
        const HINF inf = ::SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
        QVERIFY(inf != INVALID_HANDLE_VALUE);
        INFCONTEXT line;
        const bool found = ::SetupFindFirstLineW(inf, L"Lumetra_Dfu_AddReg", nullptr, &line);
        QStringList fields;
        for (DWORD field = 1; found && field <= ::SetupGetFieldCount(&line); ++field) {
            wchar_t text[256] = {};
            ::SetupGetStringFieldW(&line, field, text, 256, nullptr);
            fields << QString::fromWCharArray(text);
        }
        ::SetupCloseInfFile(inf);
        QCOMPARE(fields,
            QStringList(
                { "HKR", "", "DeviceInterfaceGUIDs", "0x10000", "{6E3A1B52-8E0C-4F4B-9C1A-3D5F7B2C9A41}" }));
    }

    void stagedPackageLandsInTheStoreAndGoesAgain()
    {
        QTemporaryDir dir;
        writeUnsignedPackage(dir.path());
        const QString inf = QDir(dir.path()).filePath(QLatin1String(usbDriverInfFileName));
        const UsbDriverStep staged = stageUsbDriver(inf);
        QVERIFY2(staged.ok, qPrintable(staged.reason));
        const QString storeCopy = QDir(windowsInfFolder()).filePath(staged.reason);
        QVERIFY2(QFile::exists(storeCopy), qPrintable(storeCopy));
        QVERIFY(bindUsbDriver(inf).ok); // no boot-loader connected: nothing to bind yet

        const UsbDriverStep unstaged = unstageUsbDriver();
        QVERIFY2(unstaged.ok, qPrintable(unstaged.reason));
        QCOMPARE(unstaged.reason, QStringLiteral("1 copies removed from the driver store"));
        QVERIFY(!QFile::exists(storeCopy));
    }

    // An INF of another maker in the store is not this program's to remove, even under the same file name
    // (Wine's store keeps the names; Windows' are all oemN.inf).
    void unstagingLeavesOtherPackages()
    {
        QTemporaryDir dir;
        QFile other(QDir(dir.path()).filePath(QLatin1String(usbDriverInfFileName)));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(usbDriverInfText().replace(usbDriverCatalogFileName, "other.cat"));
        other.close();
        QFile catalog(QDir(dir.path()).filePath(QStringLiteral("other.cat")));
        QVERIFY(catalog.open(QIODevice::WriteOnly));
        catalog.write("not signed");
        catalog.close();
        const UsbDriverStep staged = stageUsbDriver(other.fileName());
        QVERIFY2(staged.ok, qPrintable(staged.reason));
        const QString storeCopy = QDir(windowsInfFolder()).filePath(staged.reason);

        const UsbDriverStep unstaged = unstageUsbDriver();
        const bool kept = QFile::exists(storeCopy);
        ::SetupUninstallOEMInfW(staged.reason.toStdWString().c_str(), SUOI_FORCEDELETE, nullptr);
        QVERIFY(unstaged.ok);
        QCOMPARE(unstaged.reason, QStringLiteral("0 copies removed from the driver store"));
        QVERIFY(kept);
    }

    // Wine makes no catalog: the install stops there, says so in its reason and its log, and the uninstall
    // takes away what it left. What an earlier install staged is gone before.
    void installStopsWhereNoCatalogIsMadeAndUninstallCleansUp()
    {
        QTemporaryDir dir;
        // One installed before: installing again takes it away first.
        QTemporaryDir earlier;
        writeUnsignedPackage(earlier.path());
        const UsbDriverStep staged
            = stageUsbDriver(QDir(earlier.path()).filePath(QLatin1String(usbDriverInfFileName)));
        QVERIFY2(staged.ok, qPrintable(staged.reason));
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("driver"));
        LogCapture log;
        const UsbDriverResult installed = installUsbDriver(folder);
        QVERIFY(!QFile::exists(QDir(windowsInfFolder()).filePath(staged.reason)));
        QCOMPARE(installed.outcome, UsbDriverOutcome::Failed);
        QVERIFY2(installed.reason.contains(QStringLiteral("catalog")), qPrintable(installed.reason));
        QCOMPARE(log.matching(QStringLiteral("USB driver: ") + installed.reason).size(), 1);
        QVERIFY(!QFile::exists(QDir(folder).filePath(QStringLiteral("lumetra-m4-dfu.cdf"))));

        const UsbDriverResult removed = uninstallUsbDriver(folder);
        QCOMPARE(removed.outcome, UsbDriverOutcome::Done);
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Whatever Wine's signing library does, the key is gone afterwards, and a failed signing trusts
    // nothing; what was trusted goes with the uninstall.
    void signingLeavesNoKeyAndTrustsOnlyASignedCatalog()
    {
        QTemporaryDir dir;
        const QString catalog = dir.filePath(QStringLiteral("some.cat"));
        QFile file(catalog);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a catalog");
        file.close();
        LogCapture log;
        const UsbDriverStep signing = signUsbDriverCatalog(catalog);
        QVERIFY(!log.matching(QStringLiteral("USB driver: the signing key")).isEmpty());
        QCOMPARE(log.lines(QtWarningMsg), QStringList());
        const UsbDriverStep removed = removeUsbDriverCertificates();
        QVERIFY2(removed.ok, qPrintable(removed.reason));
        QCOMPARE(removed.reason,
            signing.ok ? QStringLiteral("2 certificates removed") : QStringLiteral("0 certificates removed"));
        if (!signing.ok)
            QVERIFY2(signing.reason.startsWith(QStringLiteral("the system did not sign")),
                qPrintable(signing.reason));
    }

    // This test program does not lie under Program Files: no elevated run of it is asked for.
    void elevatedInstallOnlyForTheInstalledProgram()
    {
        LogCapture log;
        const UsbDriverResult result = requestElevatedUsbDriverInstall();
        QCOMPARE(result.outcome, UsbDriverOutcome::Failed);
        QVERIFY2(result.reason.contains(QStringLiteral("install it with its installer")),
            qPrintable(result.reason));
        QVERIFY(!log.contains(QStringLiteral("USB driver: asking the system to run the install elevated")));
    }
};

QTEST_MAIN(TestUsbDriverWindows)
#include "tst_usbdriverwindows.moc"
