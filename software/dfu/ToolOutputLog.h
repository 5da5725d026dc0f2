// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// What the tool printed, as log lines that a supporter can read: one line of output per log line, each
// marked "  | " so that it stands apart from the program's own lines and is never taken for markup.
// A line that the tool redrew with carriage returns (its progress bars) is logged as it was left on the
// terminal; carriage-return line feeds are line ends.
void logToolOutput(const QString& output);
