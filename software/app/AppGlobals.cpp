// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppGlobals.h"

#include "ui/MainWindow.h"

// Defines the process-wide state; mainWindow turns null once its window is destroyed.
bool useLogWindow = false;
QPointer<MainWindow> mainWindow;
SM_A* sm_A = nullptr;
SM_B* sm_B = nullptr;
AppSettings appSettings;
