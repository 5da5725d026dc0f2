#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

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
    LogWindowDialog* m_dialog;
};

extern QPointer<LogWindow> logWindow;

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
