// SPDX-License-Identifier: GPL-3.0-or-later
#include "Revision.h"

#include <QStringList>
#include <QVector>

namespace {

// The numbers of a revision, or nothing when any part is not a plain decimal number.
QVector<quint64> revisionNumbers(const QString& revision)
{
    QVector<quint64> numbers;
    const QStringList parts = revision.trimmed().split(QLatin1Char('.'));
    for (const QString& part : parts) {
        bool ok = false;
        const quint64 number = part.toULongLong(&ok, 10);
        // toULongLong takes a sign or blanks; a revision part is digits only.
        if (!ok || part.isEmpty() || !part.front().isDigit() || !part.back().isDigit())
            return {};
        numbers.append(number);
    }
    while (numbers.size() > 1 && numbers.constLast() == 0)
        numbers.removeLast();
    return numbers;
}

} // namespace

RevisionOrder compareRevisions(const QString& board, const QString& embedded)
{
    const QVector<quint64> a = revisionNumbers(board);
    const QVector<quint64> b = revisionNumbers(embedded);
    if (a.isEmpty() || b.isEmpty())
        return board == embedded && !board.isEmpty() ? RevisionOrder::Same : RevisionOrder::Unknown;
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        const quint64 x = i < a.size() ? a.at(i) : 0;
        const quint64 y = i < b.size() ? b.at(i) : 0;
        if (x != y)
            return x < y ? RevisionOrder::Older : RevisionOrder::Newer;
    }
    return RevisionOrder::Same;
}
