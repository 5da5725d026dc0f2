// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextStream>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

namespace {

const char* orNull(const QByteArray& text)
{
    return text.isNull() ? "(null)" : text.constData();
}

// A message that begins with a markup tag is shown as rich text; any other message as it is written,
// also when it quotes markup further on (the view would otherwise guess rich text for it).
bool startsWithMarkup(const QString& msg)
{
    static const QRegularExpression tag(QStringLiteral("^\\s*<[A-Za-z!/]"));
    return tag.match(msg).hasMatch();
}

} // namespace

LogWindowDialog::LogWindowDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Lumetra Firmware Upgrade Tool – Log"));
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
    if (visible)
        m_wasShown = true;
}

void LogWindowDialog::buildContents()
{
    if (m_logView)
        return;
    m_logView = new QPlainTextEdit(this);
    m_logView->setReadOnly(true);
    m_logView->setUndoRedoEnabled(false);
    m_logView->setAccessibleName(QStringLiteral("Log messages"));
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

void LogWindowDialog::appendParagraph(const QString& prefix, const QString& msg)
{
    QScrollBar* const scrollBar = m_logView->verticalScrollBar();
    const bool followEnd = scrollBar->value() == scrollBar->maximum();

    QTextCursor cursor(m_logView->document());
    cursor.movePosition(QTextCursor::End);
    // A fresh paragraph in the default format: nothing of the previous message's markup carries over.
    if (!m_logView->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    if (startsWithMarkup(msg))
        cursor.insertHtml(prefix.toHtmlEscaped() + msg);
    else
        cursor.insertText(prefix + msg, QTextCharFormat());

    if (followEnd)
        scrollBar->setValue(scrollBar->maximum());
}

void LogWindowDialog::outputMessage(QtMsgType type, const LogContext& context, const QString& msg)
{
    const QByteArray localMsg = msg.toLocal8Bit();
    // The view's templates, each "<prefix>%1"; the prefix is kept apart so that it is never taken
    // for markup.
    QString viewTemplate;
    const char* format = nullptr;
    switch (type) {
    case QtDebugMsg:
        viewTemplate = tr("Debug: %1");
        format = "Debug: %s (%s:%u, %s)\n";
        break;
    case QtWarningMsg:
        viewTemplate = tr("Warning: %1");
        format = "Warning: %s (%s:%u, %s)\n";
        break;
    case QtCriticalMsg:
        viewTemplate = tr("CRITICAL: %1");
        format = "Critical: %s (%s:%u, %s)\n";
        break;
    case QtFatalMsg:
        viewTemplate = tr("FATAL: %1");
        format = "Fatal: %s (%s:%u, %s)\n";
        break;
    case QtInfoMsg:
        viewTemplate = tr("%1");
        format = "Info: %s (%s:%u, %s)\n";
        break;
    }
    if (!format)
        return;

    // One paragraph a message.
    buildContents();
    appendParagraph(viewTemplate.left(viewTemplate.indexOf(QLatin1String("%1"))), msg);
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

    saveTo(fileName);
}

bool LogWindowDialog::saveTo(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        QMessageBox::warning(this, tr("Error"),
            tr("<nobr>File '%1'<br/>cannot be opened for writing.<br/><br/>The log output "
               "could <b>not</b> be saved!</nobr>")
                .arg(fileName),
            QMessageBox::Ok);
        return false;
    }
    QString text = logView()->toPlainText();
    // A text file ends with a line end, like every line in it.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    QTextStream out(&file);
    out << text;
    out.flush();
    // A full disk shows only now, after a successful open: in the stream, the flush or the close.
    const bool written = out.status() == QTextStream::Ok && file.flush();
    file.close();
    if (written && file.error() == QFileDevice::NoError)
        return true;
    QMessageBox::warning(this, tr("Error"),
        tr("<nobr>File '%1'<br/>could not be written: %2<br/><br/>The log output "
           "could <b>not</b> be saved completely!</nobr>")
            .arg(fileName.toHtmlEscaped(), file.errorString().toHtmlEscaped()),
        QMessageBox::Ok);
    return false;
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
