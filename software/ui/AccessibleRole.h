// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessible>

class QWidget;

// Gives a widget another role on the accessibility bus than its class has (a label that is the title
// becomes a heading, a marker on the picture a graphic). Its name and description stay the widget's
// own accessible name and description.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);
