// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>

// One logged message as the log window keeps it: when, of which type and what.
struct LogLine
{
    qint64 time = 0; // milliseconds since the epoch, taken when it was logged
    QtMsgType type = QtDebugMsg;
    QString text;
};

// The local time of day of a log line, to the millisecond ("15:04:05.123").
QString logTimeText(qint64 time);

// The messages logged before the log view exists. A long run that never opens the window must not grow
// without end, so it keeps the latest lines within a size and counts the ones it dropped.
class LogBuffer
{
public:
    // About 4 MB of text and line overhead.
    static constexpr qint64 defaultCapacity = 4 * 1024 * 1024;

    explicit LogBuffer(qint64 capacityBytes = defaultCapacity);

    void append(LogLine line);
    // Hands the kept lines over, oldest first, and starts empty again (the dropped count included).
    std::deque<LogLine> take();

    qint64 capacity() const { return m_capacity; }
    int droppedCount() const { return m_dropped; }
    // The time of the latest line dropped; 0 when none was.
    qint64 lastDroppedTime() const { return m_lastDroppedTime; }

private:
    static qint64 cost(const LogLine& line);

    qint64 m_capacity;
    qint64 m_used = 0;
    std::deque<LogLine> m_lines;
    int m_dropped = 0;
    qint64 m_lastDroppedTime = 0;
};
