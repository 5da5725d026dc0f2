// SPDX-License-Identifier: GPL-3.0-or-later
// The plugins a static Qt needs named in the program itself: the Windows platform, the system's
// widget style and the JPEG reader for the background picture.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QWindowsVistaStylePlugin)
Q_IMPORT_PLUGIN(QJpegPlugin)
