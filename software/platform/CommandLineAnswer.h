// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where the answer to --help, --version or an option not understood goes: the standard output or the
// standard error. On Windows a window program has neither unless they were redirected: it then writes
// to the console that started it, or, started without one, shows the text in a message box.
// A run that another program waits for (the installer, the window's elevated driver install) shows no
// message box: nobody would be there to close it while that program waits.
enum class AnswerChannel { Output, Error };
enum class AnswerBox { WhenNoConsole, Never };
void showCommandLineAnswer(
    const QString& text, AnswerChannel channel, AnswerBox box = AnswerBox::WhenNoConsole);
