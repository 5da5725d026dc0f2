// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

class LogWindowDialog;

// A copy of a message's context that can be queued to the main thread (the toolkit's own
// context type cannot be copied).
struct LogContext
{
    QByteArray file;
    int line = 0;
    QByteArray function;
    QByteArray category;

    LogContext() = default;
    explicit LogContext(const QMessageLogContext& context);
};
Q_DECLARE_METATYPE(LogContext)

// Receives every log message (from any thread) and hands it to its dialog in the main thread.
class LogWindow : public QObject
{
    Q_OBJECT

public:
    explicit LogWindow(QObject* parent = nullptr);
    ~LogWindow() override;

    LogWindowDialog* dialog() const { return m_dialog; }

signals:
    void sendMessage(QtMsgType type, LogContext context, QString msg);

public slots:
    void outputMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg);
    void toggle_visibility(QMainWindow* mainWindow);

private:
    struct Message
    {
        QtMsgType type = QtDebugMsg;
        LogContext context;
        QString text;
    };

    // Shows what other threads logged, a slice at a time, so that a burst of messages cannot hold up
    // the main thread's event loop.
    void deliverPending();

    LogWindowDialog* m_dialog;
    // Messages of other threads not shown yet, in the order logged; one queued delivery at a time.
    QMutex m_pendingMutex;
    QVector<Message> m_pending;
    int m_delivered = 0; // how many of m_pending have been shown
};

extern QPointer<LogWindow> logWindow;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
