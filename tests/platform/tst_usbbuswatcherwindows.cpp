// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows bus watcher under Wine: the boot-loader told from the configuration manager's list of
// present USB devices, and the idle gate on a system that shows none.
#include "LogCapture.h"
#include "platform/windows/UsbBusWatcherWindows.h"

#include <QtTest>

using Bootloader = UsbBusWatcher::Bootloader;
Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestUsbBusWatcherWindows : public QObject
{
    Q_OBJECT

private slots:
    void toldFromTheDeviceList_data()
    {
        QTest::addColumn<std::optional<QStringList>>("devices");
        QTest::addColumn<Bootloader>("expected");

        const QString mouse = QStringLiteral("USB\\VID_046D&PID_C077\\5&2B1A3C&0&1");
        QTest::newRow("none") << std::optional<QStringList>(QStringList()) << Bootloader::Absent;
        QTest::newRow("other devices")
            << std::optional<QStringList>({ mouse, "USB\\ROOT_HUB30\\4&1&0" }) << Bootloader::Absent;
        QTest::newRow("the boot-loader among others")
            << std::optional<QStringList>({ mouse, "USB\\VID_0483&PID_DF11\\3276365D3231" })
            << Bootloader::Attached;
        QTest::newRow("any letter case")
            << std::optional<QStringList>(QStringList { "usb\\vid_0483&pid_df11\\ffffffffffff" })
            << Bootloader::Attached;
        // Same vendor, other products; a product id that only begins like the boot-loader's.
        QTest::newRow("near misses") << std::optional<QStringList>({ "USB\\VID_0483&PID_5740\\00000000001A",
            "USB\\VID_0483&PID_DF110\\1", "USB\\VID_4830&PID_DF11\\1" })
                                     << Bootloader::Absent;
        QTest::newRow("list unreadable") << std::optional<QStringList>() << Bootloader::CannotTell;
    }

    void toldFromTheDeviceList()
    {
        QFETCH(std::optional<QStringList>, devices);
        QFETCH(Bootloader, expected);
        LogCapture log;
        UsbBusWatcherWindows watcher([devices] { return devices; }, nullptr);
        QCOMPARE(watcher.bootloader(), expected);
        QCOMPARE(watcher.bootloaderMayBeAttached(), expected != Bootloader::Absent);
        QCOMPARE(watcher.bootloader(), expected);
        // A list that cannot be read is said once, not at every cycle.
        QCOMPARE(log.lines().filter(QStringLiteral("cannot be read")).size(), devices ? 0 : 1);
    }

    // Wine shows no USB device: the system's own list is read and rules the boot-loader out, so the
    // worker starts no tool while waiting.
    void systemWithoutTheDeviceIsIdle()
    {
        const std::optional<QStringList> devices = presentUsbDevices();
        QVERIFY(devices.has_value());
        UsbBusWatcherWindows watcher(nullptr);
        QCOMPARE(watcher.bootloader(), Bootloader::Absent);
    }
};

QTEST_GUILESS_MAIN(TestUsbBusWatcherWindows)
#include "tst_usbbuswatcherwindows.moc"
