// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>
#include <QTextDocumentFragment>

#include "LogBuffer.h"
#include "LogWindow.h"

class QDateTime;
class QHBoxLayout;
class QLabel;
class QTextDocumentFragment;
class QPlainTextEdit;
class QPushButton;

class LogWindowDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LogWindowDialog(QWidget* parent = nullptr);

    // The view and the buttons are built on first use: without option -l nothing needs them at start.
    QPlainTextEdit* logView();
    void setVisible(bool visible) override;
    // Whether it has been shown at least once (its first size is set then).
    bool wasShown() const { return m_wasShown; }
    // Writes the view's text to the file and says where in the status line under the view; on failure
    // shows why (a message box and the status line) and returns false.
    bool saveTo(const QString& fileName);

    // Where "save output" proposes the file: the user's documents folder, else the home folder.
    static QString saveFolder();
    // The proposed file's name, which tells one saved log from another.
    static QString logFileName(const QDateTime& when);

public slots:
    void outputMessage(QtMsgType type, const LogContext& context, const QString& msg);

protected slots:
    void save();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildContents();
    void giveButtonsRoom();
    void appendParagraph(const QString& prefix, const QString& msg);
    void showKeptLines();
    void showSaveStatus(const QString& text, const QString& fileName);
    // "clear" empties the view but keeps what it took away until it is undone ("undo clear"), which
    // puts those lines back above the ones logged since.
    void clearOrUndo();

    // A plain-text view with the paragraphs that start with markup inserted as rich text: it lays out
    // only what is on the screen, so a long log stays quick and small.
    QPlainTextEdit* m_logView = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_hideButton = nullptr;
    QLabel* m_saveStatus = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    // What was logged before the view was built.
    LogBuffer m_buffer;
    // What the last "clear" took away, while it can be undone.
    QTextDocumentFragment m_cleared;
    bool m_canUndoClear = false;
    bool m_wasShown = false;
};
