#include "LogWindow.h"

#include "LogWindowDialog.h"

#include <QMetaType>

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

void LogWindow::outputMessage(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    emit sendMessage(type, LogContext(context), msg);
}

void LogWindow::toggle_visibility(QMainWindow* mainWindow)
{
    if (m_dialog->isVisible()) {
        m_dialog->hide();
        return;
    }
    m_dialog->show();
    if (!mainWindow)
        return;
    // Beside the main window, top-aligned, its first column on the main window's last one.
    const QRect main = mainWindow->geometry();
    m_dialog->setGeometry(main.x() + main.width() - 1, main.y(), m_dialog->width(), m_dialog->height());
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    LogWindow* window = logWindow.data();
    if (!window)
        return;
    window->outputMessage(type, context, msg);
}
