// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

// Collects every log message while it lives, from any thread, so that tests can compare the
// lines character for character. Messages also go on to the previous handler.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QVector<Entry> entries() const;
    QStringList lines() const; // all texts
    QStringList lines(QtMsgType type) const; // texts of one type
    bool contains(const QString& text) const; // an exact line
    int count(const QString& text) const; // how often an exact line occurs
    QStringList matching(const QString& prefix) const; // lines that start with prefix
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
    mutable QMutex m_mutex;
    QVector<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
    static LogCapture* s_active;
};
