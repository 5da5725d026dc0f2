// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>

class LogWindowDialog;

// A copy of a message's context that can be queued to the main thread (the toolkit's own
// context type cannot be copied).
struct LogContext
{
    QByteArray file;
    int line = 0;
    QByteArray function;
    QByteArray category;
    qint64 time = 0; // when the message was logged, in milliseconds since the epoch; 0: not known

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

    // Sends every message from now on to the log window. With echo each one is also written to standard
    // error in the window's own form ("Debug: … (file:line, function)"); without, it goes on to the output
    // that was in place before the log window took the messages (the toolkit's default at start-up).
    void keepMessages(bool echo);
    // The output a message goes on to when it is not echoed.
    void passOn(QtMsgType type, const QMessageLogContext& context, const QString& msg) const;
    // Where the messages' times come from (milliseconds since the epoch); the system clock unless a test
    // sets another.
    void setClock(std::function<qint64()> clock);

signals:
    void sendMessage(QtMsgType type, LogContext context, QString msg);

public slots:
    void outputMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg);
    // Shows the log window beside `mainWindow` (at `scale` of its design size the first time, clear of
    // `keepClear` where the screen has room), or hides it.
    void toggle_visibility(QMainWindow* mainWindow, double scale = 1.0, const QWidget* keepClear = nullptr);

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
    // Shows the messages not shown yet, in the order logged; with a slice, only as many as it allows.
    void deliver(bool sliced);

    LogWindowDialog* m_dialog;
    // Messages not shown yet, in the order logged, which is also the order of their times: each is
    // stamped and queued under the one lock. One queued delivery at a time.
    QMutex m_pendingMutex;
    QVector<Message> m_pending;
    int m_delivered = 0; // how many of m_pending have been shown
    bool m_deliveryQueued = false;
    qint64 m_lastTime = 0; // the latest time stamped
    std::function<qint64()> m_clock;
    bool m_delivering = false; // main thread only: a delivery runs, one further up the stack
    // Written in the main thread, read by the handler in any thread.
    std::atomic<QtMessageHandler> m_passOn { nullptr };
};

extern QPointer<LogWindow> logWindow;

// Option -l: the log window and standard error, in the window's form.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
// Without -l: the log window, and the output that was there before.
void recordingMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
