// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogWindow.h"

#include "LogWindowDialog.h"
#include "ui/ScreenFit.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaType>
#include <QMutexLocker>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// How long one delivery may take before the event loop gets its turn again.
constexpr qint64 deliverySliceNs = 10 * 1000 * 1000;

const char* orNull(const char* text)
{
    return text ? text : "(null)";
}

// The line that option -l writes to standard error for a message; none for an unknown type.
const char* echoFormat(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "Debug: %s (%s:%u, %s)\n";
    case QtWarningMsg:
        return "Warning: %s (%s:%u, %s)\n";
    case QtCriticalMsg:
        return "Critical: %s (%s:%u, %s)\n";
    case QtFatalMsg:
        return "Fatal: %s (%s:%u, %s)\n";
    case QtInfoMsg:
        return "Info: %s (%s:%u, %s)\n";
    }
    return nullptr;
}

void echo(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    const char* format = echoFormat(type);
    if (!format)
        return;
    std::fprintf(stderr, format, msg.toLocal8Bit().constData(), orNull(context.file), unsigned(context.line),
        orNull(context.function));
}

} // namespace

QPointer<LogWindow> logWindow;

LogContext::LogContext(const QMessageLogContext& context)
    : file(context.file)
    , line(context.line)
    , function(context.function)
    , category(context.category)
{
}

LogWindow::LogWindow(QObject* parent)
    : QObject(parent)
    , m_dialog(new LogWindowDialog())
    , m_clock(&QDateTime::currentMSecsSinceEpoch)
{
    // Messages from the worker thread are queued to the dialog, which needs both types registered.
    qRegisterMetaType<QtMsgType>("QtMsgType");
    qRegisterMetaType<LogContext>("LogContext");
    connect(this, &LogWindow::sendMessage, m_dialog, &LogWindowDialog::outputMessage);
    // An open log window must not keep the program running once the user closes the main window.
    m_dialog->setAttribute(Qt::WA_QuitOnClose, false);
}

LogWindow::~LogWindow()
{
    delete m_dialog;
}

void LogWindow::keepMessages(bool echo)
{
    const QtMessageHandler previous = qInstallMessageHandler(echo ? messageHandler : recordingMessageHandler);
    if (previous != messageHandler && previous != recordingMessageHandler)
        m_passOn = previous;
}

void LogWindow::passOn(QtMsgType type, const QMessageLogContext& context, const QString& msg) const
{
    if (const QtMessageHandler output = m_passOn.load()) {
        output(type, context, msg);
        return;
    }
    // Installed without keepMessages: the toolkit's default form.
    const QByteArray line = qFormatLogMessage(type, context, msg).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

void LogWindow::setClock(std::function<qint64()> clock)
{
    QMutexLocker locker(&m_pendingMutex);
    m_clock = std::move(clock);
}

void LogWindow::outputMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    const bool mainThread = QThread::currentThread() == thread();
    {
        // Stamped and queued in one step under the lock, so that the order in which the messages are
        // shown is the order of their times, whichever thread logged them. A clock set back (a time
        // server's correction) must not put a line above the one logged before it.
        QMutexLocker locker(&m_pendingMutex);
        LogContext stamped(context);
        stamped.time = std::max(m_clock(), m_lastTime);
        m_lastTime = stamped.time;
        m_pending.append({ type, stamped, msg });
        if (!mainThread) {
            // One queued call per burst rather than one per message: the main thread shows them in
            // slices.
            if (!m_deliveryQueued) {
                m_deliveryQueued = true;
                QMetaObject::invokeMethod(this, &LogWindow::deliverPending, Qt::QueuedConnection);
            }
            return;
        }
    }
    // The main thread's messages are shown at once, inside the logging call, after what other threads
    // logged before them.
    deliver(false);
}

void LogWindow::deliverPending()
{
    deliver(true);
}

void LogWindow::deliver(bool sliced)
{
    // A message logged while one is shown (the view's own warnings) joins the queue; the delivery that
    // runs already takes it in its turn.
    if (m_delivering)
        return;
    m_delivering = true;
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        Message message;
        {
            QMutexLocker locker(&m_pendingMutex);
            if (m_delivered == m_pending.size()) {
                m_pending.clear();
                m_delivered = 0;
                m_deliveryQueued = false;
                break;
            }
            if (sliced && slice.nsecsElapsed() > deliverySliceNs) {
                // The rest in a later pass; messages logged meanwhile join them. What was shown is
                // dropped now and then, so that a long burst does not keep it all.
                if (m_delivered > 4096 && m_delivered > m_pending.size() / 2) {
                    m_pending.remove(0, m_delivered);
                    m_delivered = 0;
                }
                m_deliveryQueued = true;
                QMetaObject::invokeMethod(this, &LogWindow::deliverPending, Qt::QueuedConnection);
                break;
            }
            message = m_pending.at(m_delivered++);
        }
        emit sendMessage(message.type, message.context, message.text);
    }
    m_delivering = false;
}

void LogWindow::toggle_visibility(QMainWindow* mainWindow, double scale, const QWidget* keepClear)
{
    if (m_dialog->isVisible()) {
        m_dialog->hide();
        return;
    }
    // The first time, it takes the main window's scale: both grow or shrink alike with the screen.
    if (!m_dialog->wasShown() && scale > 0)
        m_dialog->resize(m_dialog->size() * scale);
    m_dialog->show();
    if (!mainWindow)
        return;
    // Beside the main window and top-aligned with it, on the screen the main window is on: to its
    // right, else to its left, else over it but clear of the install button where there is room, so
    // that the log window's buttons stay within reach and the install button in view.
    const QScreen* screen = mainWindow->screen();
    if (!screen)
        return;
    QRect clear;
    if (keepClear)
        clear = QRect(keepClear->mapToGlobal(QPoint(0, 0)), keepClear->size());
    m_dialog->setGeometry(placedBeside(mainWindow->frameGeometry(), m_dialog->size(), windowFrame(m_dialog),
        screen->availableGeometry(), clear, m_dialog->minimumSizeHint().width()));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    LogWindow* window = logWindow.data();
    if (!window)
        return;
    // The view first, then standard error; written at once, so a worker's lines are not held back.
    window->outputMessage(type, context, msg);
    echo(type, context, msg);
    if (type == QtFatalMsg)
        std::abort();
}

void recordingMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    LogWindow* window = logWindow.data();
    if (!window)
        return;
    window->outputMessage(type, context, msg);
    window->passOn(type, context, msg);
}
