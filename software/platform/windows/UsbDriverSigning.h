// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "UsbDriverPackage.h"

// Signs the catalog with a certificate made for it here and now, whose private key is destroyed before
// this returns (signed or not), so that nothing else can ever be signed with it; the certificate then goes
// into the local machine's Root and TrustedPublisher stores, so that the system takes the package without
// asking.
UsbDriverStep signUsbDriverCatalog(const QString& catalogPath);

// Takes every such certificate out of both stores again; `reason` says how many went.
UsbDriverStep removeUsbDriverCertificates();
