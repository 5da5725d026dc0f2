#include "LogWindowDialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextStream>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

const char* orNull(const QByteArray& text)
{
    return text.isNull() ? "(null)" : text.constData();
}

} // namespace

LogWindowDialog::LogWindowDialog(QWidget* parent)
    : QDialog(parent)
{
    resize(600, 400);
}

QPlainTextEdit* LogWindowDialog::logView()
{
    buildContents();
    return m_logView;
}

void LogWindowDialog::setVisible(bool visible)
{
    if (visible)
        buildContents();
    QDialog::setVisible(visible);
}

void LogWindowDialog::buildContents()
{
    if (m_logView)
        return;
    m_logView = new QPlainTextEdit(this);
    m_logView->setReadOnly(true);
    m_logView->setUndoRedoEnabled(false);
    m_clearButton = new QPushButton(QStringLiteral("clear"), this);
    m_saveButton = new QPushButton(QStringLiteral("save output"), this);
    m_hideButton = new QPushButton(QStringLiteral("hide log"), this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_logView);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(10);
    buttonRow->addWidget(m_clearButton);
    buttonRow->addWidget(m_saveButton);
    buttonRow->addWidget(m_hideButton);
    layout->addLayout(buttonRow);

    connect(m_clearButton, &QPushButton::clicked, m_logView, &QPlainTextEdit::clear);
    connect(m_saveButton, &QPushButton::clicked, this, &LogWindowDialog::save);
    connect(m_hideButton, &QPushButton::clicked, this, &QDialog::hide, Qt::DirectConnection);
}

void LogWindowDialog::outputMessage(QtMsgType type, const LogContext& context, const QString& msg)
{
    const QByteArray localMsg = msg.toLocal8Bit();
    QString viewText;
    const char* format = nullptr;
    switch (type) {
    case QtDebugMsg:
        viewText = tr("Debug: %1").arg(msg);
        format = "Debug: %s (%s:%u, %s)\n";
        break;
    case QtWarningMsg:
        viewText = tr("Warning: %1").arg(msg);
        format = "Warning: %s (%s:%u, %s)\n";
        break;
    case QtCriticalMsg:
        viewText = tr("CRITICAL: %1").arg(msg);
        format = "Critical: %s (%s:%u, %s)\n";
        break;
    case QtFatalMsg:
        viewText = tr("FATAL: %1").arg(msg);
        format = "Fatal: %s (%s:%u, %s)\n";
        break;
    case QtInfoMsg:
        viewText = tr("%1").arg(msg);
        format = "Info: %s (%s:%u, %s)\n";
        break;
    }
    if (!format)
        return;

    // One paragraph per message; a text that looks like markup is shown as rich text.
    buildContents();
    if (Qt::mightBeRichText(viewText))
        m_logView->appendHtml(viewText);
    else
        m_logView->appendPlainText(viewText);
    std::fprintf(stderr, format, localMsg.constData(), orNull(context.file), unsigned(context.line),
        orNull(context.function));
    if (type == QtFatalMsg)
        std::abort();
}

void LogWindowDialog::save()
{
    const QString defaultFile = tr("%1/logfile.txt").arg(QDir::homePath());
    const QString fileName = QFileDialog::getSaveFileName(
        this, tr("Save Log Output"), defaultFile, tr("Text Files (*.txt);;All Files (*)"));
    if (fileName.isEmpty())
        return;

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        QMessageBox::warning(this, tr("Error"),
            tr("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>The log output "
               "could <b>not</b> be saved!</nobr>")
                .arg(fileName),
            QMessageBox::Ok);
        return;
    }
    QTextStream out(&file);
    out << logView()->toPlainText();
    out.flush();
    file.close();
}

void LogWindowDialog::keyPressEvent(QKeyEvent* event)
{
    // No dialog keyboard handling: Escape must not close it, Return must not press a button.
    event->ignore();
}

void LogWindowDialog::closeEvent(QCloseEvent* event)
{
    event->accept();
}
