// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbBusWatcherSysfs.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

enum class Attribute { Read, Absent, Unreadable };

// The first line of a small sysfs attribute file. Absent: nothing at the path (an entry on its way
// out); Unreadable: something is there but cannot be read (a policy that hides it, not a regular file).
Attribute readAttribute(const QByteArray& path, QByteArray* text)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A link that leads nowhere is there all the same.
        const QFileInfo info(QFile::decodeName(path));
        return info.exists() || info.isSymLink() ? Attribute::Unreadable : Attribute::Absent;
    }
    char buffer[32];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (got < 0)
        return Attribute::Unreadable;
    *text = QByteArray(buffer, static_cast<int>(got)).trimmed();
    return Attribute::Read;
}

enum class Scan { NoBootloader, Bootloader, Unreadable, EntryUnreadable };

// An entry whose ids cannot be read may be the boot-loader: the bus then cannot rule one out, and
// the tool has to look. The name of the first such entry goes to `unreadableEntry`.
Scan scanDevices(const QByteArray& folder, QByteArray* unreadableEntry)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return Scan::Unreadable;
    Scan result = Scan::NoBootloader;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Interfaces ("1-1:1.0") and the folder's own entries carry no device ids.
        if (name[0] == '.' || std::strchr(name, ':'))
            continue;
        const QByteArray device = folder + '/' + name;
        QByteArray vendor;
        QByteArray product;
        const Attribute vendorRead = readAttribute(device + "/idVendor", &vendor);
        const Attribute productRead = readAttribute(device + "/idProduct", &product);
        if (isBootloaderId(vendor, product)) {
            result = Scan::Bootloader;
            break;
        }
        // One id that was read and is not the boot-loader's settles it.
        const bool ruledOut = (vendorRead == Attribute::Read && !isBootloaderId(vendor, "df11"))
            || (productRead == Attribute::Read && !isBootloaderId("0483", product));
        if (!ruledOut && (vendorRead == Attribute::Unreadable || productRead == Attribute::Unreadable)) {
            if (result == Scan::NoBootloader)
                *unreadableEntry = device;
            result = Scan::EntryUnreadable;
        }
    }
    ::closedir(dir);
    return result;
}

// The kernel's hot-plug events, or udev's once it has set a new device's permissions (where udev runs,
// so that the listing that follows may open the device). Either may be refused (a container); the
// device list is then still read at every look, only not woken early.
int openHotplugSocket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return -1;
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    const bool udevRuns = ::access("/run/udev/control", F_OK) == 0;
    address.nl_groups = udevRuns ? 2U : 1U;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool isBootloaderId(const QByteArray& vendor, const QByteArray& product)
{
    return vendor.compare("0483", Qt::CaseInsensitive) == 0
        && product.compare("df11", Qt::CaseInsensitive) == 0;
}

QString usbSysfsRoot()
{
    return qEnvironmentVariable("LUMETRA_SYSFS_ROOT", QStringLiteral("/sys"));
}

UsbBusWatcherSysfs::UsbBusWatcherSysfs(const QString& sysfsRoot, QObject* parent)
    : UsbBusWatcher(parent)
    , m_devicesFolder(sysfsRoot + QStringLiteral("/bus/usb/devices"))
{
    if (sysfsRoot == QLatin1String("/sys")) {
        // sysfs tells inotify nothing; the kernel announces every device that comes or goes.
        m_hotplugSocket = openHotplugSocket();
        if (m_hotplugSocket >= 0) {
            m_hotplugNotifier = new QSocketNotifier(m_hotplugSocket, QSocketNotifier::Read, this);
            connect(
                m_hotplugNotifier, &QSocketNotifier::activated, this, &UsbBusWatcherSysfs::readHotplugEvents);
        }
        return;
    }
    // A device tree of files (tests, the emulated boot-loader): its folder's changes are the events.
    m_folderWatcher = new QFileSystemWatcher(this);
    if (m_folderWatcher->addPath(m_devicesFolder))
        connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, &UsbBusWatcher::busChanged);
}

UsbBusWatcherSysfs::~UsbBusWatcherSysfs()
{
    if (m_hotplugSocket >= 0)
        ::close(m_hotplugSocket);
}

bool UsbBusWatcherSysfs::canWatch() const
{
    QByteArray unreadableEntry;
    return scanDevices(QFile::encodeName(m_devicesFolder), &unreadableEntry) != Scan::Unreadable;
}

UsbBusWatcher::Bootloader UsbBusWatcherSysfs::bootloader()
{
    QByteArray unreadableEntry;
    const Scan scan = scanDevices(QFile::encodeName(m_devicesFolder), &unreadableEntry);
    if (scan == Scan::NoBootloader || scan == Scan::Bootloader) {
        m_entryFallbackLogged = false;
        return scan == Scan::Bootloader ? Bootloader::Attached : Bootloader::Absent;
    }
    if (scan == Scan::Unreadable) {
        if (!m_fallbackLogged.exchange(true))
            qInfo().noquote() << "The USB bus cannot be watched (" + m_devicesFolder
                    + " cannot be read): dfu-util looks for the device at every cycle";
    } else if (!m_entryFallbackLogged.exchange(true)) {
        qInfo().noquote() << "The USB device " + QFile::decodeName(unreadableEntry)
                + " cannot be read: dfu-util looks for the device at every cycle while it is attached";
    }
    return Bootloader::CannotTell;
}

void UsbBusWatcherSysfs::readHotplugEvents()
{
    bool usbChanged = false;
    char message[8192];
    for (;;) {
        const ssize_t got = ::recv(m_hotplugSocket, message, sizeof message, MSG_DONTWAIT);
        if (got <= 0)
            break;
        // The event's fields are NUL-separated "KEY=value" texts.
        static const char usb[] = "SUBSYSTEM=usb";
        if (::memmem(message, static_cast<size_t>(got), usb, sizeof usb) != nullptr)
            usbChanged = true;
    }
    if (usbChanged)
        emit busChanged();
}
