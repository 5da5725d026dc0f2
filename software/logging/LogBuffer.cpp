// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogBuffer.h"

#include <QDateTime>

#include <utility>

namespace {

// What a line costs besides its text: the record, its string's header and the queue's share.
constexpr qint64 lineOverheadBytes = 64;

} // namespace

QString logTimeText(qint64 time)
{
    return QDateTime::fromMSecsSinceEpoch(time).time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

LogBuffer::LogBuffer(qint64 capacityBytes)
    : m_capacity(capacityBytes)
{
}

qint64 LogBuffer::cost(const LogLine& line)
{
    return lineOverheadBytes + qint64(line.text.size()) * qint64(sizeof(QChar));
}

void LogBuffer::append(LogLine line)
{
    m_used += cost(line);
    m_lines.push_back(std::move(line));
    // The newest line stays even when it alone is over the size: it is the one most likely to matter.
    while (m_used > m_capacity && m_lines.size() > 1) {
        const LogLine& oldest = m_lines.front();
        m_used -= cost(oldest);
        m_lastDroppedTime = oldest.time;
        ++m_dropped;
        m_lines.pop_front();
    }
}

std::deque<LogLine> LogBuffer::take()
{
    std::deque<LogLine> lines;
    lines.swap(m_lines);
    m_used = 0;
    m_dropped = 0;
    m_lastDroppedTime = 0;
    return lines;
}
