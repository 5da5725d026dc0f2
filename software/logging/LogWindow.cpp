#include "LogWindow.h"

#include "LogWindowDialog.h"
#include "ui/ScreenFit.h"

#include <QMetaType>
#include <QScreen>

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
    // Beside the main window and top-aligned with it, on the screen the main window is on: to its
    // right, else to its left, else over it, so that the log window's buttons stay within reach.
    const QScreen* screen = mainWindow->screen();
    if (!screen)
        return;
    m_dialog->setGeometry(placedBeside(
        mainWindow->frameGeometry(), m_dialog->size(), windowFrame(m_dialog), screen->availableGeometry()));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    LogWindow* window = logWindow.data();
    if (!window)
        return;
    window->outputMessage(type, context, msg);
}
