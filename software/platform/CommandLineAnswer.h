// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where the answer to --help, --version or an option not understood goes: the standard output or the
// standard error. On Windows a window program has neither unless they were redirected: it then writes
// to the console that started it, or, started without one, shows the text in a message box.
enum class AnswerChannel { Output, Error };
void showCommandLineAnswer(const QString& text, AnswerChannel channel);
