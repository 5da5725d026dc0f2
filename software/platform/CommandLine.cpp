// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

namespace {

// Runs of backslashes are counted rather than copied at once, because how many must be written
// depends on the character that follows.
QString quoted(const QString& argument)
{
    // A backslash alone calls for no quotes, so C:\tools\x passes unchanged.
    const bool plain = !argument.isEmpty() && !argument.contains(QLatin1Char(' '))
        && !argument.contains(QLatin1Char('\t')) && !argument.contains(QLatin1Char('"'));
    if (plain)
        return argument;
    QString result = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // One backslash before a quote comes out as three: two stand for the backslash, the
            // third escapes the quote.
            result += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        } else {
            result += QString(backslashes, QLatin1Char('\\'));
        }
        // Without this reset, later characters would repeat the run.
        backslashes = 0;
        result += c;
    }
    // Before the closing quote every backslash is doubled, so that none escapes it.
    result += QString(backslashes * 2, QLatin1Char('\\'));
    result += QLatin1Char('"');
    return result;
}

} // namespace

QString windowsCommandLine(const QString& program, const QStringList& arguments)
{
    QStringList parts { quoted(program) };
    for (const QString& argument : arguments)
        parts << quoted(argument);
    return parts.join(QLatin1Char(' '));
}
