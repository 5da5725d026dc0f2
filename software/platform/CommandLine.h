// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// One Windows command line that the C runtime's argument parsing splits back into exactly program
// and arguments: each is quoted when it holds a space, a tab or a quote, or is empty, and
// backslashes are doubled only where they precede a quote.
QString windowsCommandLine(const QString& program, const QStringList& arguments);
