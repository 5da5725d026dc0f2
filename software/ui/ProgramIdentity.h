// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QString>

// The name under which the desktop knows the program: its desktop file is <name>.desktop, and its
// windows' class (WM_CLASS, the Wayland app id) is the same, so that the task bar groups them.
extern const char programDesktopName[];

// The program's icon, the one the desktop file names, drawn at whatever size is asked for (the
// toolkit here has no SVG reader).
QIcon programIcon();

// Gives the application its name, desktop file name and window icon; every window made afterwards,
// the log window and message boxes included, carries the icon.
void applyProgramIdentity();
