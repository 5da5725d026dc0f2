// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux bus watcher against sysfs trees made of plain files, and the other systems' fallback.
#include "LogCapture.h"
#include "platform/UsbBusWatcherFallback.h"
#include "platform/linux/UsbBusWatcherSysfs.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One device entry: "name vendor product" ("1-1 0483 df11"); a name with ':' is an interface entry.
// An id "<dir>" is a folder and "<link>" a link that leads nowhere in place of the file: as root,
// the ways to make a read fail.
void addEntry(const QString& devices, const QString& entry)
{
    const QStringList parts = entry.split(' ');
    QDir().mkpath(devices + '/' + parts[0]);
    const QStringList files { QStringLiteral("idVendor"), QStringLiteral("idProduct") };
    // Ids are optional: the loop ends with the shorter list, so "1-4" alone makes a folder without
    // id files.
    for (int i = 0; i < files.size() && i + 1 < parts.size(); ++i) {
        const QString path = devices + '/' + parts[0] + '/' + files[i];
        if (parts[i + 1] == QLatin1String("<dir>")) {
            // A failed check here returns from this helper only. The test is marked as failed, but
            // the caller carries on with the next entry.
            QVERIFY(QDir().mkdir(path));
        } else if (parts[i + 1] == QLatin1String("<link>")) {
            QVERIFY(QFile::link(devices + QStringLiteral("/nowhere"), path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The ids end in a newline, as sysfs attributes do, so the watcher has to cope with it
            // when it compares them.
            file.write(parts[i + 1].toLatin1() + '\n');
        }
    }
}

// A sysfs tree under `root` whose device list holds `entries`; returns the list's folder.
QString makeDeviceList(const QTemporaryDir& root, const QStringList& entries)
{
    const QString devices = root.path() + QStringLiteral("/bus/usb/devices");
    // QVERIFY cannot be used in a function that returns a value, so failure is told by an empty
    // string, which the callers check.
    if (!QDir().mkpath(devices))
        return {};
    for (const QString& entry : entries)
        addEntry(devices, entry);
    return devices;
}

// %1 is the full path of the device's entry, not just its name such as "1-1".
const QString entryFallbackLine
    = QStringLiteral("The USB device %1 cannot be read: dfu-util looks for the device at every cycle "
                     "while it is attached");

// %1 is the device list's folder as the watcher itself reports it.
const QString fallbackLine
    = QStringLiteral("The USB bus cannot be watched (%1 cannot be read): dfu-util looks "
                     "for the device at every cycle");

const QString otherSystemLine = QStringLiteral(
    "The USB bus cannot be watched on this system: dfu-util looks for the device at every cycle");

using Bootloader = UsbBusWatcher::Bootloader;

} // namespace

// Each test row builds a temporary tree and a watcher of its own, so nothing carries over from one
// row to the next, the once-only log lines included.
class TestUsbBusWatcher : public QObject
{
    Q_OBJECT

private slots:
    void seesTheBootloaderOnly_data();
    void seesTheBootloaderOnly();
    void unreadableTreeFallsBackToTheToolAndSaysSoOnce_data();
    void unreadableTreeFallsBackToTheToolAndSaysSoOnce();
    void deviceThatCannotBeReadMayBeTheBootloader_data();
    void deviceThatCannotBeReadMayBeTheBootloader();
    void deviceThatComesAndGoesWakesTheWatcher();
};

void TestUsbBusWatcher::seesTheBootloaderOnly_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("bootloader");

    QTest::newRow("no device") << QStringList() << false;
    // "1-2 0483 5740" shares the boot-loader's vendor id, so a match on the vendor alone would
    // fail this row.
    QTest::newRow("other devices") << QStringList { "usb1 1d6b 0002", "1-1 046d c52b", "1-2 0483 5740" }
                                   << false;
    QTest::newRow("boot-loader") << QStringList { "usb1 1d6b 0002", "1-3 0483 df11" } << true;
    QTest::newRow("boot-loader, upper-case ids") << QStringList { "2-1 0483 DF11" } << true;
    // The ids are the boot-loader's, but an entry with ':' in its name does not count as a device.
    QTest::newRow("ids only on an interface entry") << QStringList { "1-1:1.0 0483 df11" } << false;
    // Missing id files rule the device out silently, whereas id files that exist but cannot be
    // read leave the answer open.
    QTest::newRow("entry without id files") << QStringList { "1-4" } << false;
    QTest::newRow("other product of the maker") << QStringList { "1-1 0483 df12" } << false;
}

void TestUsbBusWatcher::seesTheBootloaderOnly()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, bootloader);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString devices = makeDeviceList(root, entries);
    QVERIFY(!devices.isEmpty());

    // Capturing starts before the watcher is made, so a line logged by its constructor would count
    // as well.
    LogCapture log;
    UsbBusWatcherSysfs watcher(root.path());
    QVERIFY(watcher.canWatch());
    QCOMPARE(watcher.bootloader(), bootloader ? Bootloader::Attached : Bootloader::Absent);
    QVERIFY(log.lines().isEmpty());
}

void TestUsbBusWatcher::unreadableTreeFallsBackToTheToolAndSaysSoOnce_data()
{
    // Otherwise an empty layout leaves the root bare, a path is created as a folder, and a path
    // ending in "=file" becomes a plain file.
    QTest::addColumn<QString>("layout"); // "<fallback>": no sysfs watcher, the other systems' one
    QTest::newRow("no sysfs at all") << QString();
    QTest::newRow("sysfs without a USB bus") << QStringLiteral("bus/pci/devices");
    QTest::newRow("devices is a file") << QStringLiteral("bus/usb/devices=file");
    QTest::newRow("another system: always look") << QStringLiteral("<fallback>");
}

void TestUsbBusWatcher::unreadableTreeFallsBackToTheToolAndSaysSoOnce()
{
    QFETCH(QString, layout);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    if (layout.endsWith(QLatin1String("=file"))) {
        // Cuts the five characters of "=file": "bus/usb/devices=file" becomes "bus/usb/devices".
        // The parent folder has to be made first, since opening a file for writing does not create
        // it.
        const QString path = root.path() + '/' + layout.chopped(5);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (!layout.isEmpty() && layout != QLatin1String("<fallback>")) {
        QVERIFY(QDir().mkpath(root.path() + '/' + layout));
    }

    LogCapture log;
    std::unique_ptr<UsbBusWatcher> watcher;
    QString expectedLine = otherSystemLine;
    if (layout == QLatin1String("<fallback>")) {
        watcher = std::make_unique<UsbBusWatcherFallback>();
    } else {
        auto sysfs = std::make_unique<UsbBusWatcherSysfs>(root.path());
        QVERIFY(!sysfs->canWatch());
        // Both this and canWatch() need the concrete watcher, so they come before the move, which
        // leaves sysfs null.
        expectedLine = fallbackLine.arg(sysfs->devicesFolder());
        watcher = std::move(sysfs);
    }
    // The caller cannot be told that nothing is attached: it looks with the tool every time.
    QCOMPARE(watcher->bootloader(), Bootloader::CannotTell);
    // CannotTell has to count as "may be attached"; otherwise a boot-loader on an unreadable bus
    // would never be looked for.
    QVERIFY(watcher->bootloaderMayBeAttached());
    QCOMPARE(watcher->bootloader(), Bootloader::CannotTell);
    // The watcher has been asked three times by now, yet the whole log must be this one line.
    QCOMPARE(log.lines(), QStringList { expectedLine });
}

void TestUsbBusWatcher::deviceThatCannotBeReadMayBeTheBootloader_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<Bootloader>("bootloader");
    QTest::addColumn<QString>("unreadable"); // the entry the log names; empty: nothing logged

    QTest::newRow("vendor is a folder")
        << QStringList { "usb1 1d6b 0002", "1-1 <dir> df11" } << Bootloader::CannotTell << "1-1";
    QTest::newRow("vendor and product are links to nowhere")
        << QStringList { "usb1 1d6b 0002", "1-2 <link> <link>" } << Bootloader::CannotTell << "1-2";
    // The vendor matches, so the answer hangs on the product, which cannot be read.
    QTest::newRow("product unreadable, vendor is the maker's")
        << QStringList { "1-3 0483 <dir>" } << Bootloader::CannotTell << "1-3";
    // One readable id that differs is enough to rule a device out. 046d is not 0483, so the
    // unreadable product does not matter and nothing is logged. The next row shows the same with
    // the ids the other way round.
    QTest::newRow("product unreadable, vendor is another's")
        << QStringList { "usb1 1d6b <dir>", "1-1 046d <link>" } << Bootloader::Absent << "";
    QTest::newRow("vendor unreadable, product is another")
        << QStringList { "1-1 <dir> c52b" } << Bootloader::Absent << "";
    // A boot-loader that is found settles the answer: the unreadable 1-1 neither turns it into
    // CannotTell nor gets a log line.
    QTest::newRow("unreadable device beside the boot-loader")
        << QStringList { "1-1 <dir> <dir>", "1-2 0483 df11" } << Bootloader::Attached << "";
    QTest::newRow("unreadable interface entry")
        << QStringList { "1-1:1.0 <dir> <dir>" } << Bootloader::Absent << "";
}

// A device whose ids cannot be read (a sandbox that hides them) cannot be ruled out: the tool looks,
// and the log says why once.
void TestUsbBusWatcher::deviceThatCannotBeReadMayBeTheBootloader()
{
    QFETCH(QStringList, entries);
    QFETCH(Bootloader, bootloader);
    QFETCH(QString, unreadable);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString devices = makeDeviceList(root, entries);
    QVERIFY(!devices.isEmpty());

    LogCapture log;
    UsbBusWatcherSysfs watcher(root.path());
    QVERIFY(watcher.canWatch());
    QCOMPARE(watcher.bootloader(), bootloader);
    // Asked again to show that the answer stays the same and that the log line below is not
    // repeated.
    QCOMPARE(watcher.bootloader(), bootloader);
    const QStringList expected = unreadable.isEmpty()
        ? QStringList()
        : QStringList { entryFallbackLine.arg(devices + '/' + unreadable) };
    QCOMPARE(log.lines(), expected);
}

void TestUsbBusWatcher::deviceThatComesAndGoesWakesTheWatcher()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString devices = root.path() + QStringLiteral("/bus/usb/devices");
    QVERIFY(QDir().mkpath(devices));
    // A root hub is there from the start, so the first answer comes from a list that has a device
    // in it, not from an empty one.
    addEntry(devices, QStringLiteral("usb1 1d6b 0002"));

    UsbBusWatcherSysfs watcher(root.path());
    // The spy is connected before the tree changes, so that no signal is missed.
    QSignalSpy changed(&watcher, &UsbBusWatcher::busChanged);
    QVERIFY(!watcher.bootloaderMayBeAttached());

    // The folder and both id files are complete before wait() runs the event loop, so the query
    // after it does not meet a half-written entry.
    addEntry(devices, QStringLiteral("1-1 0483 df11"));
    // wait() returns as soon as a signal arrives; the 5000 ms are only the limit after which the
    // test fails.
    QVERIFY(changed.wait(5000));
    QVERIFY(watcher.bootloaderMayBeAttached());

    changed.clear();
    // Unplugging is played by removing the whole entry. The watcher must signal this too, and its
    // answer must go back to absent rather than keep the earlier result.
    QVERIFY(QDir(devices + QStringLiteral("/1-1")).removeRecursively());
    QVERIFY(changed.wait(5000));
    QVERIFY(!watcher.bootloaderMayBeAttached());
}

// No GUI is needed, but the core application this macro creates is: the signal spy's wait() relies
// on its event loop.
QTEST_GUILESS_MAIN(TestUsbBusWatcher)
#include "tst_usbbuswatcher.moc"
