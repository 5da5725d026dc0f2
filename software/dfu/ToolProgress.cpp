// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolProgress.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// The longest frame the tool prints is well under this; anything longer is not a progress frame, and
// keeping it would let a tool that never ends a line grow the buffer without bound.
constexpr int maxPendingBytes = 512;

bool parseFrame(const QByteArray& frame, ProgressReport* report)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(Erase|Download|Upload)\\s*\\[[= ]*\\]\\s*(\\d{1,3})%\\s+\\d+ bytes$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(frame));
    if (!match.hasMatch())
        return false;
    const QStringRef phase = match.capturedRef(1);
    report->phase = phase == QLatin1String("Erase") ? TransferPhase::Erase
        : phase == QLatin1String("Upload")          ? TransferPhase::Upload
                                                    : TransferPhase::Download;
    report->percent = std::min(match.capturedRef(2).toInt(), 100);
    return true;
}

} // namespace

QVector<ProgressReport> ToolProgressParser::feed(const QByteArray& chunk)
{
    QVector<ProgressReport> reports;
    m_pending += chunk;
    int start = 0;
    for (;;) {
        const char* const bytes = m_pending.constData();
        int end = start;
        while (end < m_pending.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        const bool terminated = end < m_pending.size();
        const QByteArray frame = m_pending.mid(start, end - start);
        ProgressReport report;
        // A frame is whole once its "bytes" has arrived: the tool ends it with the next frame's
        // carriage return only, which may come seconds later.
        if ((terminated || frame.endsWith(" bytes")) && parseFrame(frame, &report)) {
            reports.append(report);
            start = end;
            if (!terminated)
                break;
        } else if (!terminated) {
            break;
        }
        start = terminated ? end + 1 : end;
    }
    m_pending.remove(0, start);
    if (m_pending.size() > maxPendingBytes)
        m_pending.clear();
    return reports;
}

TransferProgress::TransferProgress(Callback onChange)
    : m_onChange(std::move(onChange))
{
}

int TransferProgress::overallPercent(const ProgressReport& report)
{
    switch (report.phase) {
    case TransferPhase::Erase:
        return report.percent * eraseShare / 100;
    case TransferPhase::Download:
        return eraseShare + report.percent * (100 - eraseShare) / 100;
    case TransferPhase::Upload:
        break;
    }
    return report.percent;
}

void TransferProgress::feed(const QByteArray& chunk)
{
    for (const ProgressReport& report : m_parser.feed(chunk)) {
        const int percent = overallPercent(report);
        if (percent <= m_percent)
            continue;
        m_percent = percent;
        if (m_onChange)
            m_onChange(percent);
    }
}
