// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"

#include <QMutexLocker>

LogCapture* LogCapture::s_active = nullptr;

LogCapture::LogCapture()
{
    s_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    LogCapture* self = s_active;
    if (!self)
        return;
    {
        QMutexLocker lock(&self->m_mutex);
        self->m_entries.push_back({ type, msg });
    }
    if (qEnvironmentVariableIsSet("LUMETRA_TEST_ECHO_LOG") && self->m_previous)
        self->m_previous(type, context, msg);
}

QVector<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&m_mutex);
    // A copy of its own, not a shared one: Qt checks whether a buffer is still shared with a relaxed
    // read, so a shared copy that the caller detaches after the lock is released races with the
    // logging threads that append here (ThreadSanitizer reports it).
    return QVector<Entry>(m_entries.cbegin(), m_entries.cend());
}

QStringList LogCapture::lines() const
{
    QStringList result;
    for (const Entry& entry : entries())
        result << entry.text;
    return result;
}

QStringList LogCapture::lines(QtMsgType type) const
{
    QStringList result;
    for (const Entry& entry : entries()) {
        if (entry.type == type)
            result << entry.text;
    }
    return result;
}

bool LogCapture::contains(const QString& text) const
{
    return lines().contains(text);
}

int LogCapture::count(const QString& text) const
{
    return lines().count(text);
}

QStringList LogCapture::matching(const QString& prefix) const
{
    QStringList result;
    for (const QString& line : lines()) {
        if (line.startsWith(prefix))
            result << line;
    }
    return result;
}

void LogCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}
