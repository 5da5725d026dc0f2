// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/UsbDriver.h"

namespace {

// Installing, uninstalling and the elevated request all end in this one result, so callers get
// NotNeeded with a text whatever path they passed.
UsbDriverResult notNeeded()
{
    return { UsbDriverOutcome::NotNeeded, QStringLiteral("not needed on this system") };
}

} // namespace

QString usbDriverFolder()
{
    return QString();
}

UsbDriverResult installUsbDriver(const QString&)
{
    return notNeeded();
}

UsbDriverResult uninstallUsbDriver(const QString&)
{
    return notNeeded();
}

UsbDriverResult requestElevatedUsbDriverInstall()
{
    return notNeeded();
}
