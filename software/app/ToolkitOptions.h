// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// The argument list (the program name first) without the options that the application object takes out
// for itself (-platform offscreen, -style fusion, -reverse, -display :1, ...), as it will take them: with
// one or two leading dashes, with the value that follows where the option has one. What is left is for
// the program to read; so an option that is neither the program's nor the toolkit's can be refused before
// the application object needs a display.
QStringList withoutToolkitOptions(const QStringList& arguments);
