// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/GuiSettings.h"

#include <QPointer>
#include <QString>

class MainWindow;
class SM_A;
class SM_B;

// What start-up fills once and then leaves unchanged.
struct AppSettings
{
    GuiSettings gui;
    quint8 productType = 0;
    QString revisionText;
    // The embedded image failed its check at start-up: nothing may be installed from it.
    bool imageDamaged = false;
};

extern bool useLogWindow;
extern QPointer<MainWindow> mainWindow;
extern SM_A* sm_A;
extern SM_B* sm_B;
extern AppSettings appSettings;
