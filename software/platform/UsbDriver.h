// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The boot-loader (USB\VID_0483&PID_DF11) carries no WinUSB descriptors, so on Windows no program may open
// it until Windows' own WinUSB driver is bound to it. These functions bind it, with a driver package made
// on this computer: an INF that takes everything from the system's winusb.inf, and a catalog signed with a
// certificate made for it whose private key is destroyed once it has signed. Elsewhere nothing is needed.
enum class UsbDriverOutcome {
    Done, // installed (or removed); a connected boot-loader is bound now, one plugged in later then
    NotNeeded, // this system opens the boot-loader without a driver of its own
    Declined, // the user said no to the system's elevation prompt
    Failed, // `reason` says which step and why
};

struct UsbDriverResult
{
    UsbDriverOutcome outcome = UsbDriverOutcome::Failed;
    QString reason; // for the user and the log: what was done, or what failed
};

// The folder for the driver package: "driver" beside the program file.
QString usbDriverFolder();

// Writes the package into `folder`, signs it, and installs it: staged in the system's driver store, and
// bound to a boot-loader that is connected. Needs an administrator.
UsbDriverResult installUsbDriver(const QString& folder);

// Takes away what installUsbDriver added: the staged package, the certificate, and the files in `folder`.
UsbDriverResult uninstallUsbDriver(const QString& folder);

// Runs this program's own file elevated (the system asks the user) with --install-usb-driver, waits for
// it and returns what it did. Blocks for as long as the prompt and the install take.
UsbDriverResult requestElevatedUsbDriverInstall();
