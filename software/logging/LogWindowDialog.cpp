// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogWindowDialog.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextStream>
#include <QVBoxLayout>

#include <utility>

namespace {

// A message that begins with a markup tag is shown as rich text; any other message as it is written,
// also when it quotes markup further on (the view would otherwise guess rich text for it).
bool startsWithMarkup(const QString& msg)
{
    static const QRegularExpression tag(QStringLiteral("^\\s*<[A-Za-z!/]"));
    return tag.match(msg).hasMatch();
}

// The view's template of a message type, "<prefix>%1"; empty for an unknown type.
QString viewTemplate(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogWindowDialog::tr("Debug: %1");
    case QtWarningMsg:
        return LogWindowDialog::tr("Warning: %1");
    case QtCriticalMsg:
        return LogWindowDialog::tr("CRITICAL: %1");
    case QtFatalMsg:
        return LogWindowDialog::tr("FATAL: %1");
    case QtInfoMsg:
        return LogWindowDialog::tr("%1");
    }
    return QString();
}

// What goes before a message in the view: its time and its type's prefix, never taken for markup.
QString linePrefix(const LogLine& line)
{
    const QString pattern = viewTemplate(line.type);
    return logTimeText(line.time) + QLatin1Char(' ') + pattern.left(pattern.indexOf(QLatin1String("%1")));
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
    // Where the last save went, or why it failed: a line of its own under the view, shown from the first
    // save on; selectable, so that the path can be copied.
    m_saveStatus = new QLabel(this);
    m_saveStatus->setObjectName(QStringLiteral("saveStatus"));
    m_saveStatus->setTextFormat(Qt::PlainText);
    m_saveStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_saveStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_saveStatus->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_logView);
    layout->addWidget(m_saveStatus);
    auto* buttonRow = new QHBoxLayout();
    m_buttonRow = buttonRow;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(10);
    buttonRow->addWidget(m_clearButton);
    buttonRow->addWidget(m_saveButton);
    buttonRow->addWidget(m_hideButton);
    layout->addLayout(buttonRow);

    giveButtonsRoom();

    connect(m_clearButton, &QPushButton::clicked, this, &LogWindowDialog::clearOrUndo);
    connect(m_saveButton, &QPushButton::clicked, this, &LogWindowDialog::save);
    connect(m_hideButton, &QPushButton::clicked, this, &QDialog::hide, Qt::DirectConnection);

    showKeptLines();
}

void LogWindowDialog::giveButtonsRoom()
{
    if (!m_buttonRow)
        return;
    // Some styles (Fusion among them) fit a button tightly around its words; with a larger desktop font
    // the words then touch the edges. Room in the font's own measure keeps them apart at any scale.
    const QFontMetrics metrics(font());
    m_buttonRow->setSpacing(metrics.height() / 2);
    for (QPushButton* const button : { m_clearButton, m_saveButton, m_hideButton }) {
        button->setMinimumSize(
            metrics.horizontalAdvance(button->text()) + 2 * metrics.height(), metrics.height() * 9 / 5);
    }
}

void LogWindowDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        giveButtonsRoom();
}

void LogWindowDialog::showKeptLines()
{
    const int dropped = m_buffer.droppedCount();
    if (dropped > 0) {
        appendParagraph(logTimeText(m_buffer.lastDroppedTime()) + QLatin1Char(' '),
            tr("[Earlier messages dropped (%1): until the log window is first shown, it keeps the latest %2 "
               "MB]")
                .arg(dropped)
                .arg(m_buffer.capacity() / (1024 * 1024)));
    }
    // Runs of plain lines go in as one text: one insertion instead of thousands.
    QString plainRun;
    const auto flushPlainRun = [this, &plainRun] {
        if (plainRun.isEmpty())
            return;
        appendParagraph(QString(), plainRun);
        plainRun.clear();
    };
    for (const LogLine& line : m_buffer.take()) {
        if (startsWithMarkup(line.text)) {
            flushPlainRun();
            appendParagraph(linePrefix(line), line.text);
            continue;
        }
        if (!plainRun.isEmpty())
            plainRun += QLatin1Char('\n');
        plainRun += linePrefix(line);
        plainRun += line.text;
    }
    flushPlainRun();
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

void LogWindowDialog::clearOrUndo()
{
    QTextDocument* const document = m_logView->document();
    if (!m_canUndoClear) {
        QTextCursor all(document);
        all.select(QTextCursor::Document);
        m_cleared = all.selection();
        m_logView->clear();
        m_canUndoClear = true;
        m_clearButton->setText(tr("undo clear"));
        giveButtonsRoom();
        return;
    }
    QScrollBar* const scrollBar = m_logView->verticalScrollBar();
    const bool followEnd = scrollBar->value() == scrollBar->maximum();
    // The lines taken away are older than any logged since: they go back on top.
    QTextCursor start(document);
    start.movePosition(QTextCursor::Start);
    if (!m_cleared.isEmpty()) {
        const bool linesSince = !document->isEmpty();
        start.insertFragment(m_cleared);
        if (linesSince)
            start.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    m_cleared = QTextDocumentFragment();
    m_canUndoClear = false;
    m_clearButton->setText(QStringLiteral("clear"));
    giveButtonsRoom();
    if (followEnd)
        scrollBar->setValue(scrollBar->maximum());
}

void LogWindowDialog::outputMessage(QtMsgType type, const LogContext& context, const QString& msg)
{
    if (viewTemplate(type).isEmpty())
        return;
    LogLine line { context.time ? context.time : QDateTime::currentMSecsSinceEpoch(), type, msg };
    // Kept until the view is first needed; from then on one paragraph a message.
    if (!m_logView) {
        m_buffer.append(std::move(line));
        return;
    }
    appendParagraph(linePrefix(line), line.text);
}

QString LogWindowDialog::saveFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QString LogWindowDialog::logFileName(const QDateTime& when)
{
    return QStringLiteral("lumetra-upgrade-log-%1.txt")
        .arg(when.toString(QStringLiteral("yyyy-MM-dd-HHmmss")));
}

void LogWindowDialog::save()
{
    const QString proposed = QDir(saveFolder()).filePath(logFileName(QDateTime::currentDateTime()));
    const QString fileName = QFileDialog::getSaveFileName(
        this, tr("Save Log Output"), proposed, tr("Text Files (*.txt);;All Files (*)"));
    if (fileName.isEmpty())
        return;

    saveTo(fileName);
}

bool LogWindowDialog::saveTo(const QString& fileName)
{
    buildContents();
    const QString shownName = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        showSaveStatus(tr("Not saved: %1").arg(file.errorString()), shownName);
        QMessageBox::warning(this, tr("Error"),
            tr("<nobr>File '%1'<br/>cannot be opened for writing: %2<br/><br/>The log output "
               "could <b>not</b> be saved!</nobr>")
                .arg(fileName.toHtmlEscaped(), file.errorString().toHtmlEscaped()),
            QMessageBox::Ok);
        return false;
    }
    QString text = m_logView->toPlainText();
    // A text file ends with a line end, like every line in it.
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
        text += QLatin1Char('\n');
    QTextStream out(&file);
    out << text;
    out.flush();
    // A full disk shows only now, after a successful open: in the stream, the flush or the close.
    const bool written = out.status() == QTextStream::Ok && file.flush();
    file.close();
    if (written && file.error() == QFileDevice::NoError) {
        showSaveStatus(tr("Saved to %1").arg(shownName), shownName);
        return true;
    }
    showSaveStatus(tr("Not saved completely: %1").arg(file.errorString()), shownName);
    QMessageBox::warning(this, tr("Error"),
        tr("<nobr>File '%1'<br/>could not be written: %2<br/><br/>The log output "
           "could <b>not</b> be saved completely!</nobr>")
            .arg(fileName.toHtmlEscaped(), file.errorString().toHtmlEscaped()),
        QMessageBox::Ok);
    return false;
}

void LogWindowDialog::showSaveStatus(const QString& text, const QString& fileName)
{
    m_saveStatus->setText(text);
    // The whole path also where the line is too narrow for it.
    m_saveStatus->setToolTip(fileName);
    m_saveStatus->show();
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
