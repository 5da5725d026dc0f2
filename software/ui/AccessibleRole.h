// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAccessible>

class QWidget;

// Gives a widget another role on the accessibility bus than its class has (a label that is the title
// becomes a heading, a marker on the picture a graphic). Its name and description stay the widget's
// own accessible name and description. Called before the widget is first shown: an accessible object that
// was made for it earlier is replaced, and a reader that already knew the old one would lose it.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);
