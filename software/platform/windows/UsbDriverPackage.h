// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The driver package's files and its place in the system's driver store, one step each. A step that fails
// says why in `reason`, with the system's own words where it gives some.
struct UsbDriverStep
{
    bool ok = false;
    QString reason;
};

// The hardware id the package is for, and its two files in the package folder.
extern const wchar_t usbDriverHardwareId[];
extern const char usbDriverInfFileName[];
extern const char usbDriverCatalogFileName[];

// The INF: Windows' own winusb.inf does everything; it adds only the device interface that libusb opens.
QByteArray usbDriverInfText();

UsbDriverStep writeUsbDriverInf(const QString& folder);
// The catalog that holds the INF's hash, made with the system's catalog functions from a definition file
// that is removed again.
UsbDriverStep makeUsbDriverCatalog(const QString& folder);
// Copies the package into the system's driver store; `reason` then names the store's copy (oemN.inf).
UsbDriverStep stageUsbDriver(const QString& infPath);
// Binds the staged driver to a connected boot-loader; none connected is no failure: the system binds it
// when one is plugged in. `reason` says which.
UsbDriverStep bindUsbDriver(const QString& infPath);
// Removes every copy of the package from the driver store; `reason` says how many went.
UsbDriverStep unstageUsbDriver();

// The system's text for an error code, with the code.
QString windowsErrorText(unsigned long code);
