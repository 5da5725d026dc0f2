// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;
class QStringList;

// Reads -s/--use-simulator, -S/--no-use-simulator and -l/--use-log-window.
// An unknown option ends the process with the parser's error and exit status 1.
void parseOptions(const QCoreApplication& application);
// The same over an explicit argument list (the program name first).
void parseOptionArguments(const QStringList& arguments);
