// SPDX-License-Identifier: GPL-3.0-or-later
#include "UsbBusWatcherWindows.h"

#include <QDebug>

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>

#include <vector>

namespace {

// GUID_DEVINTERFACE_USB_DEVICE, spelt out so that no driver-kit header is needed.
constexpr GUID usbDeviceInterface
    = { 0xA5DCBF10, 0x6530, 0x11D2, { 0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED } };
const wchar_t windowClassName[] = L"LumetraUsbBusWatcher";

// Windows calls this as a plain function, so the watcher is reached through the window's user
// data, where registerNotifications puts its address. The procedure reads nothing out of lParam:
// which device came or went does not matter here, because bootloader() reads the whole list
// afresh.
LRESULT CALLBACK watcherWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE
        && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE
            || wParam == DBT_DEVNODES_CHANGED)) {
        // The user data is null until registerNotifications has stored the pointer, so messages
        // sent while the window is being created find no watcher.
        if (auto* watcher
            = reinterpret_cast<UsbBusWatcherWindows*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            watcher->deviceChangeNotified();
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

// The closing backslash is part of the match, so the product id must end there:
// USB\VID_0483&PID_DF11\1234 matches, while an interface of a composite device,
// USB\VID_0483&PID_DF11&MI_00\1234, does not.
bool isBootloaderInstanceId(const QString& instanceId)
{
    return instanceId.startsWith(QLatin1String("USB\\VID_0483&PID_DF11\\"), Qt::CaseInsensitive);
}

std::optional<QStringList> presentUsbDevices()
{
    const ULONG flags = CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT;
    // A device that arrives between the two calls makes the list longer than its size: ask again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ULONG length = 0;
        if (::CM_Get_Device_ID_List_SizeW(&length, L"USB", flags) != CR_SUCCESS)
            return std::nullopt;
        // One zero more than the system asked for, so the walk below meets an end even when the
        // length is 0. No devices then gives an empty list, which is not the same as nullopt.
        std::vector<wchar_t> buffer(size_t(length) + 1, L'\0');
        const CONFIGRET listed = ::CM_Get_Device_ID_ListW(L"USB", buffer.data(), length, flags);
        if (listed == CR_BUFFER_SMALL)
            continue;
        if (listed != CR_SUCCESS)
            return std::nullopt;
        QStringList ids;
        // The ids lie one after another, each closed by a zero, and an empty one ends the list: A,
        // 0, B, 0, 0 gives A and B.
        for (const wchar_t* id = buffer.data(); *id; id += wcslen(id) + 1)
            ids << QString::fromWCharArray(id);
        return ids;
    }
    return std::nullopt;
}

UsbBusWatcherWindows::UsbBusWatcherWindows(QObject* parent)
    : UsbBusWatcherWindows(presentUsbDevices, parent)
{
    registerNotifications();
}

UsbBusWatcherWindows::UsbBusWatcherWindows(DeviceList devices, QObject* parent)
    : UsbBusWatcher(parent)
    , m_devices(std::move(devices))
{
}

// The notification goes first because it is delivered to the window. DestroyWindow works only on
// the thread that created the window, so the watcher must be destroyed on the thread that made it.
UsbBusWatcherWindows::~UsbBusWatcherWindows()
{
    if (m_notification)
        ::UnregisterDeviceNotification(HDEVNOTIFY(m_notification));
    if (m_window)
        ::DestroyWindow(HWND(m_window));
}

void UsbBusWatcherWindows::registerNotifications()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = watcherWindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = windowClassName;
    ::RegisterClassExW(&windowClass); // fails harmlessly when a second watcher registers it again
    const HWND window
        = ::CreateWindowExW(0, windowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) {
        qInfo() << "USB device notifications cannot be received; the device list is read at every cycle";
        return;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(this));
    // Kept before the registration is tried, so that the destructor destroys the window even when
    // the registration fails.
    m_window = window;
    DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = usbDeviceInterface;
    m_notification = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!m_notification)
        qInfo() << "USB device notifications cannot be registered; the device list is read at every cycle";
}

void UsbBusWatcherWindows::deviceChangeNotified()
{
    emit busChanged();
}

UsbBusWatcher::Bootloader UsbBusWatcherWindows::bootloader()
{
    const std::optional<QStringList> devices = m_devices();
    if (!devices) {
        // exchange returns the former value, so only the first of several failed reads in a row is
        // logged. A read that succeeds clears the flag, and a later failure is logged again.
        if (!m_fallbackLogged.exchange(true))
            qInfo() << "The list of USB devices cannot be read: dfu-util looks for the device at every cycle";
        return Bootloader::CannotTell;
    }
    m_fallbackLogged = false;
    for (const QString& id : *devices) {
        if (isBootloaderInstanceId(id))
            return Bootloader::Attached;
    }
    return Bootloader::Absent;
}
