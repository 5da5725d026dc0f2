// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

// Exit status of a start that cannot go on (no window system, no place for the working files).
constexpr int startFailureExitCode = 1;

// A message handler for the construction of the application object, the toolkit's only way to report
// that no window system can be reached (no display, for instance). A fatal message then ends the
// program with a plain explanation on standard error and startFailureExitCode instead of an abort;
// other messages are printed as usual. Nothing exists yet that would be left behind.
void endWithoutWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Tells the user why the program cannot start: one line on standard error and, where a screen shows
// it, a message box.
void reportStartFailure(const QString& text);

// The text reportStartFailure gives when no folder can take the working files; `reasons` names each
// folder tried and why it cannot be used.
QString noWorkingDirectoryText(const QString& reasons);
