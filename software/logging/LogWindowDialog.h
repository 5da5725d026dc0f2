#pragma once

#include <QDialog>
#include <QString>

#include "LogWindow.h"

class QPushButton;
class QTextBrowser;

class LogWindowDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LogWindowDialog(QWidget* parent = nullptr);

    QTextBrowser* logView() const { return m_logView; }
    // Writes the view's text to the file; on failure shows what went wrong and returns false.
    bool saveTo(const QString& fileName);

public slots:
    void outputMessage(QtMsgType type, const LogContext& context, const QString& msg);

protected slots:
    void save();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void appendParagraph(const QString& prefix, const QString& msg);

    QTextBrowser* m_logView;
    QPushButton* m_clearButton;
    QPushButton* m_saveButton;
    QPushButton* m_hideButton;
};
