// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolOutputLog.h"

#include <QDebug>
#include <QStringList>

namespace {

// What a terminal shows of a line that was redrawn: the last drawing that is not empty.
QString lastDrawing(const QString& line)
{
    const QStringList drawings = line.split(QLatin1Char('\r'), Qt::SkipEmptyParts);
    return drawings.isEmpty() ? QString() : drawings.last();
}

} // namespace

void logToolOutput(const QString& output)
{
    // A Windows line end needs nothing of its own: the carriage return before it leaves the line as it is.
    QStringList lines = output.split(QLatin1Char('\n'));
    // The line end of the last line opens no line of its own.
    if (lines.last().isEmpty())
        lines.removeLast();
    for (const QString& line : qAsConst(lines))
        qInfo().noquote().nospace() << "  | " << lastDrawing(line);
}
