// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "logging/LogBuffer.h"
#include "logging/LogWindow.h"
#include "logging/LogWindowDialog.h"
#include "ui/GuiSettings.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// Collects what is written to the standard error stream while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

// A line of the log: its local time of day to the millisecond, one space, the message.
const QRegularExpression timedLine(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) (.*)$"));

// The line without its time; a line without one is marked, so that no comparison passes.
QString untimed(const QString& line)
{
    const QRegularExpressionMatch match = timedLine.match(line);
    return match.hasMatch() ? match.captured(2) : QStringLiteral("(no time) ") + line;
}

QTime timeOf(const QString& line)
{
    return QTime::fromString(timedLine.match(line).captured(1), QStringLiteral("HH:mm:ss.zzz"));
}

QStringList timedParagraphs(const QPlainTextEdit* view)
{
    QStringList result;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        result << block.text();
    return result;
}

QStringList paragraphs(const QPlainTextEdit* view)
{
    QStringList result;
    for (const QString& line : timedParagraphs(view))
        result << untimed(line);
    return result;
}

QStringList untimedLines(const QString& text)
{
    QStringList result;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        result << untimed(line);
    return result;
}

QString saveStatus(const LogWindowDialog* dialog)
{
    const auto* label = dialog->findChild<QLabel*>(QStringLiteral("saveStatus"));
    return label ? label->text() : QStringLiteral("(no status line)");
}

QPushButton* button(const LogWindowDialog* dialog, const QString& text)
{
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Answers the modal dialogs that the save operation opens, from the event loop.
void answerModals(const std::function<bool(QWidget*)>& answer)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && answer(modal)) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// Types the absolute name into the dialog's name field and accepts, as a user would.
void chooseFile(QFileDialog* fileDialog, const QString& path)
{
    auto* nameEdit = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameEdit)
        nameEdit->setText(path);
    static_cast<QDialog*>(fileDialog)->accept(); // runs the file dialog's own accept
}

} // namespace

class TestLogWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

    LogWindowDialog* dialog() const { return logWindow->dialog(); }
    QPlainTextEdit* view() const { return dialog()->logView(); }

private slots:
    // The log window's buttons keep room around their words and between each other, in the program's
    // font and in a larger desktop font, in the style that fits buttons most tightly.
    void buttonsHaveRoom_data()
    {
        QTest::addColumn<int>("points"); // 0: the application's font as it is
        QTest::newRow("own font") << 0;
        QTest::newRow("16 pt") << 16;
        QTest::newRow("24 pt") << 24;
    }

    void buttonsHaveRoom()
    {
        QFETCH(int, points);
        LogWindowDialog dialog;
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        dialog.setStyle(fusion.get());
        dialog.logView();
        if (points > 0)
            dialog.setFont(QFont(dialog.font().family(), points));
        const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
        for (QPushButton* button : buttons)
            button->setStyle(fusion.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(buttons.size(), 3);
        QList<QRect> places;
        for (const QPushButton* button : buttons) {
            const QFontMetrics metrics(button->font());
            const int words = metrics.horizontalAdvance(button->text());
            QVERIFY2(button->width() >= words + metrics.height(),
                qPrintable(QStringLiteral("%1: %2 wide for words of %3")
                               .arg(button->text())
                               .arg(button->width())
                               .arg(words)));
            QVERIFY2(button->height() >= metrics.height() * 3 / 2,
                qPrintable(QStringLiteral("%1: %2 high").arg(button->text()).arg(button->height())));
            places.append(button->geometry());
        }
        std::sort(
            places.begin(), places.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
        const int gap = QFontMetrics(buttons.first()->font()).height() / 4;
        for (int i = 1; i < places.size(); ++i)
            QVERIFY2(places[i].left() - places[i - 1].right() > gap,
                qPrintable(QString::number(places[i].left() - places[i - 1].right())));
    }

    void initTestCase()
    {
        // The save dialog proposes a file in the home directory; keep the real one untouched.
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // The documents folder comes from the user's folder settings; none here.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(".config")));
        logWindow = new LogWindow();
        QVERIFY(!dialog()->isVisible());
        QVERIFY(view()->document()->isEmpty());
        QCOMPARE(dialog()->size(), QSize(600, 400));
        QVERIFY(view()->isReadOnly());

        // Child run: a fatal message is shown, written and then ends the process.
        if (qEnvironmentVariableIsSet("LUMETRA_TST_FATAL_CHILD")) {
            qInstallMessageHandler(messageHandler);
            qFatal("Giving up on %s", "purpose");
        }
    }

    void init()
    {
        // A clear left undoable by an earlier test is undone, so that the button reads "clear" again.
        if (QPushButton* const undo = button(dialog(), "undo clear"))
            QTest::mouseClick(undo, Qt::LeftButton);
        view()->clear();
        qInstallMessageHandler(messageHandler);
    }

    void cleanup() { qInstallMessageHandler(nullptr); }

    void cleanupTestCase() { delete logWindow.data(); }

    void messageTypes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("paragraph");
        QTest::addColumn<QString>("stderrLine");

        QTest::newRow("info") << int(QtInfoMsg) << "Starting sm_A"
                              << "Starting sm_A"
                              << "Info: Starting sm_A ((null):0, (null))\n";
        QTest::newRow("debug") << int(QtDebugMsg) << "sm_A: state A2"
                               << "Debug: sm_A: state A2"
                               << "Debug: sm_A: state A2 ((null):0, (null))\n";
        QTest::newRow("warning") << int(QtWarningMsg) << "Oops, SM_A not dead yet"
                                 << "Warning: Oops, SM_A not dead yet"
                                 << "Warning: Oops, SM_A not dead yet ((null):0, (null))\n";
        QTest::newRow("critical") << int(QtCriticalMsg) << "disk full"
                                  << "CRITICAL: disk full"
                                  << "Critical: disk full ((null):0, (null))\n";
        QTest::newRow("markers stay") << int(QtInfoMsg) << "rev %1 100%"
                                      << "rev %1 100%"
                                      << "Info: rev %1 100% ((null):0, (null))\n";
    }

    void messageTypes()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, paragraph);
        QFETCH(QString, stderrLine);

        StderrCapture captured;
        switch (QtMsgType(type)) {
        case QtInfoMsg:
            qInfo("%s", qPrintable(message));
            break;
        case QtDebugMsg:
            qDebug("%s", qPrintable(message));
            break;
        case QtWarningMsg:
            qWarning("%s", qPrintable(message));
            break;
        default:
            qCritical("%s", qPrintable(message));
            break;
        }
        // Shown at once, inside the logging call.
        QCOMPARE(paragraphs(view()), QStringList { paragraph });
        QCOMPARE(captured.text(), stderrLine);
    }

    void streamComposedMessage()
    {
        StderrCapture captured;
        const QString program = "dfu-util";
        qInfo() << "Start " << program << QStringList { "-l" };
        const QString text = "Start  \"dfu-util\" (\"-l\")";
        QCOMPARE(paragraphs(view()), QStringList { text });
        QCOMPARE(captured.text(), "Info: " + text + " ((null):0, (null))\n");
    }

    void oneParagraphPerMessageAndRichText()
    {
        StderrCapture captured;
        qInfo("first");
        qInfo("<b>bold</b> text");
        qWarning("<i>slanted</i> after the prefix");
        qInfo("3 < 4");
        QCOMPARE(paragraphs(view()),
            (QStringList { "first", "bold text", "Warning: slanted after the prefix", "3 < 4" }));
        // After the plain time, the message's own format.
        const QTextBlock rich = view()->document()->findBlockByNumber(1);
        QTextBlock::iterator fragment = rich.begin();
        QVERIFY(timedLine.match(fragment.fragment().text() + "x").hasMatch());
        QCOMPARE(fragment.fragment().charFormat().fontWeight(), int(QFont::Normal));
        ++fragment;
        QCOMPARE(fragment.fragment().text(), QStringLiteral("bold"));
        QCOMPARE(fragment.fragment().charFormat().fontWeight(), int(QFont::Bold));
        // Standard error gets the raw text.
        QVERIFY(captured.text().contains("Info: <b>bold</b> text ((null):0, (null))\n"));
    }

    void contextOfAnotherSource()
    {
        StderrCapture captured;
        QMessageLogContext context("main.cpp", 42, "void f()", "default");
        messageHandler(QtInfoMsg, context, "located");
        QCOMPARE(captured.text(), QStringLiteral("Info: located (main.cpp:42, void f())\n"));
    }

    void unknownTypeShowsNothing()
    {
        StderrCapture captured;
        QMessageLogContext context;
        messageHandler(QtMsgType(5), context, "strange");
        QVERIFY(view()->document()->isEmpty());
        QCOMPARE(captured.text(), QString());
    }

    // Another thread's messages reach the view in the order logged, however many come at once: a burst
    // larger than the main thread shows in one go is shown over several passes of its event loop.
    void messagesFromAnotherThread_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("a few") << 50;
        QTest::newRow("a burst") << 20000;
    }

    void messagesFromAnotherThread()
    {
        QFETCH(int, count);
        StderrCapture captured;
        qInfo("before");
        QScopedPointer<QThread> worker(QThread::create([count] {
            for (int i = 0; i < count; ++i)
                qInfo("worker %d", i);
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        // Queued to the main thread: shown once its event loop runs, in the order logged.
        QTRY_COMPARE_WITH_TIMEOUT(view()->document()->blockCount(), count + 1, 60000);
        QStringList expected { "before" };
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("worker %1").arg(i);
        QCOMPARE(paragraphs(view()), expected);
        // A message of the main thread after the burst is shown at once again.
        qInfo("after");
        QCOMPARE(paragraphs(view()).last(), QStringLiteral("after"));
        QVERIFY(captured.text().endsWith(
            QStringLiteral("Info: worker %1 ((null):0, (null))\nInfo: after ((null):0, (null))\n")
                .arg(count - 1)));
    }

    // Without option -l nothing shows the log window at start, so its view is built on first use.
    void viewIsBuiltWhenFirstShown()
    {
        LogWindow window;
        QVERIFY(window.dialog()->findChildren<QWidget*>().isEmpty());
        window.toggle_visibility(nullptr);
        QVERIFY(window.dialog()->isVisible());
        QCOMPARE(window.dialog()->findChildren<QPlainTextEdit*>().size(), 1);
        QVERIFY(button(window.dialog(), "clear") && button(window.dialog(), "save output")
            && button(window.dialog(), "hide log"));
        QCOMPARE(window.dialog()->size(), QSize(600, 400));
        window.toggle_visibility(nullptr);
    }

    void withoutWindowMessagesAreDropped()
    {
        LogWindow* window = logWindow.data();
        logWindow = nullptr;
        messageHandler(QtInfoMsg, QMessageLogContext(), "dropped");
        logWindow = window;
        QVERIFY(view()->document()->isEmpty());
    }

    void clear()
    {
        StderrCapture captured;
        qInfo("one");
        qInfo("two");
        QTest::mouseClick(button(dialog(), "clear"), Qt::LeftButton);
        QVERIFY(view()->document()->isEmpty());
        qInfo("three");
        QCOMPARE(paragraphs(view()), QStringList { "three" });
    }

    // "clear" can be undone: the lines it took away come back, above those logged since, markup and all.
    void clearCanBeUndone_data()
    {
        QTest::addColumn<QString>("steps"); // a letter logs that line, + clicks the button under the view
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("buttonText");

        QTest::newRow("cleared") << "ab+" << QStringList() << "undo clear";
        QTest::newRow("undone at once") << "ab++" << QStringList { "a", "<b>b</b>" } << "clear";
        QTest::newRow("lines logged since stay below")
            << "ab+c+d" << QStringList { "a", "<b>b</b>", "c", "d" } << "clear";
        QTest::newRow("cleared again after the undo") << "ab+c++" << QStringList() << "undo clear";
        QTest::newRow("an empty log") << "+c+" << QStringList { "c" } << "clear";
    }

    void clearCanBeUndone()
    {
        QFETCH(QString, steps);
        QFETCH(QStringList, shown);
        QFETCH(QString, buttonText);

        LogWindow* const shared = logWindow.data();
        LogWindow fresh;
        logWindow = &fresh;
        const auto restore = qScopeGuard([shared] { logWindow = shared; });
        StderrCapture captured;
        QPlainTextEdit* const freshView = fresh.dialog()->logView(); // the buttons come with the view
        QPushButton* const clearButton = button(fresh.dialog(), "clear");
        QVERIFY(clearButton);
        for (const QChar step : steps) {
            if (step == QLatin1Char('+'))
                QTest::mouseClick(clearButton, Qt::LeftButton);
            else if (step == QLatin1Char('b'))
                qInfo("<b>b</b>"); // rich text
            else
                qInfo("%s", qPrintable(QString(step)));
        }
        QStringList written;
        for (QTextBlock block = freshView->document()->begin(); block.isValid(); block = block.next()) {
            bool bold = false;
            for (QTextBlock::iterator part = block.begin(); !part.atEnd(); ++part)
                bold = bold || part.fragment().charFormat().fontWeight() == QFont::Bold;
            const QString line = untimed(block.text());
            written << (bold ? QStringLiteral("<b>%1</b>").arg(line) : line);
        }
        if (freshView->document()->isEmpty())
            written.clear();
        QCOMPARE(written, shown);
        QCOMPARE(clearButton->text(), buttonText);
    }

    void save()
    {
        StderrCapture captured;
        const QTime before = QTime::currentTime();
        qDebug("plain");
        qInfo("<b>markup</b> removed");
        const QTime after = QTime::currentTime();
        qInstallMessageHandler(nullptr); // the toolkit's own warnings from the dialogs stay out
        QTemporaryDir dir;
        const QString path = dir.filePath("saved.txt");

        QString proposed;
        QString caption;
        QStringList filters;
        answerModals([&](QWidget* modal) {
            auto* fileDialog = qobject_cast<QFileDialog*>(modal);
            if (!fileDialog)
                return false;
            proposed = fileDialog->selectedFiles().value(0);
            caption = fileDialog->windowTitle();
            filters = fileDialog->nameFilters();
            chooseFile(fileDialog, path);
            return true;
        });
        QTest::mouseClick(button(dialog(), "save output"), Qt::LeftButton);

        QCOMPARE(QFileInfo(proposed).path(), QDir::homePath());
        QCOMPARE(caption, QStringLiteral("Save Log Output"));
        QCOMPARE(filters, (QStringList { "Text Files (*.txt)", "All Files (*)" }));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString text = QString::fromLocal8Bit(saved.readAll());
        // Every line ends with a line end, the last one too, and carries the time it was logged.
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        QCOMPARE(untimedLines(text), (QStringList { "Debug: plain", "markup removed" }));
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(timeOf(line) >= before.addMSecs(-1) && timeOf(line) <= after, qPrintable(line));
        // The dialog says where the log went.
        QCOMPARE(saveStatus(dialog()), "Saved to " + path);
    }

    // A write error after a successful open (here: a full device) is shown, not swallowed.
    void saveToFullDevice()
    {
        if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
            QSKIP("no /dev/full");
        StderrCapture captured;
        qInfo("kept");
        qInstallMessageHandler(nullptr); // the toolkit's own warnings from the dialogs stay out

        QString text;
        answerModals([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return false;
            text = box->text();
            box->accept();
            return true;
        });
        QVERIFY(!dialog()->saveTo(QStringLiteral("/dev/full")));
        QVERIFY2(text.startsWith(QStringLiteral("<nobr>File '/dev/full'<br/>could not be written: ")),
            qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No space left on device")), qPrintable(text));
        QCOMPARE(saveStatus(dialog()), QStringLiteral("Not saved completely: No space left on device"));
        QCOMPARE(paragraphs(view()), QStringList { "kept" });
    }

    // Only a message that begins with markup is rich text; one that quotes markup further on is shown,
    // and saved, as it is written.
    void markupOnlyAtTheStart_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");

        const QString overriding = QStringLiteral(
            "Overriding width to  228 for text: \"<span style=\\\"font-size:20pt\\\">\\r\\nFirmware "
            "version:\\n<br>\\r\\n%1</span>\"");
        QTest::newRow("quotes a label's markup") << int(QtInfoMsg) << overriding << overriding;
        QTest::newRow("debug message quoting markup")
            << int(QtDebugMsg) << QStringLiteral("value \"<i>x</i>\"")
            << QStringLiteral("Debug: value \"<i>x</i>\"");
        QTest::newRow("two spaces and a late tag kept")
            << int(QtInfoMsg) << QStringLiteral("Download  disabled <b>")
            << QStringLiteral("Download  disabled <b>");
        QTest::newRow("begins with markup") << int(QtInfoMsg) << QStringLiteral("<b>bold</b> <i>slanted</i>")
                                            << QStringLiteral("bold slanted");
        QTest::newRow("begins with markup after the prefix")
            << int(QtWarningMsg) << QStringLiteral("<i>slanted</i> & more")
            << QStringLiteral("Warning: slanted & more");
        QTest::newRow("prefix looking like markup is not")
            << int(QtDebugMsg) << QStringLiteral("<nobr>kept</nobr>") << QStringLiteral("Debug: kept");
    }

    void markupOnlyAtTheStart()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, shown);

        StderrCapture captured;
        qInfo("before");
        logWindow->outputMessage(QtMsgType(type), QMessageLogContext(), message);
        qInfo("after");
        QCOMPARE(paragraphs(view()), (QStringList { "before", shown, "after" }));
        // Nothing of a rich message's format carries over to the next one.
        const QTextBlock after = view()->document()->lastBlock();
        QCOMPARE(after.begin().fragment().charFormat().fontWeight(), int(QFont::Normal));
        QCOMPARE(after.begin().fragment().charFormat().fontItalic(), false);
    }

    // Without -l nothing builds the view at start; what is logged until then, from either thread, is
    // shown when the window is first opened, and standard error keeps the toolkit's own form.
    void keptUntilTheViewIsFirstShown()
    {
        LogWindow* const shared = logWindow.data();
        LogWindow fresh;
        logWindow = &fresh;
        qInstallMessageHandler(nullptr); // the toolkit's default output, as at start-up
        fresh.keepMessages(false);
        StderrCapture captured;
        qInfo("before the view");
        qWarning("<b>still</b> before");
        QScopedPointer<QThread> worker(QThread::create([] { qDebug("from the worker"); }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QCoreApplication::processEvents(); // the worker's message reaches the main thread
        qInstallMessageHandler(nullptr);
        logWindow = shared;

        QCOMPARE(captured.text(), QStringLiteral("before the view\n<b>still</b> before\nfrom the worker\n"));
        QVERIFY(fresh.dialog()->findChildren<QWidget*>().isEmpty());
        fresh.toggle_visibility(nullptr); // what Ctrl+L calls
        QCOMPARE(paragraphs(fresh.dialog()->logView()),
            (QStringList { "before the view", "Warning: still before", "Debug: from the worker" }));
        fresh.toggle_visibility(nullptr);
    }

    // Q and Escape change only how standard error shows the messages, R with -l changes it back; the log
    // window keeps every message throughout.
    void standardErrorFollowsTheMode_data()
    {
        QTest::addColumn<QString>("modes"); // set in this order; E: as -l writes them, P: passed on
        QTest::addColumn<QString>("stderrLine");

        const QString echoed = QStringLiteral("Info: message ((null):0, (null))\n");
        const QString passedOn = QStringLiteral("message\n");
        QTest::newRow("-l") << "E" << echoed;
        QTest::newRow("without -l") << "P" << passedOn;
        QTest::newRow("-l, then Q") << "EP" << passedOn;
        QTest::newRow("-l, Q, then R") << "EPE" << echoed;
    }

    void standardErrorFollowsTheMode()
    {
        QFETCH(QString, modes);
        QFETCH(QString, stderrLine);

        qInstallMessageHandler(nullptr);
        for (const QChar mode : modes)
            logWindow->keepMessages(mode == QLatin1Char('E'));
        StderrCapture captured;
        qInfo("message");
        QCOMPARE(captured.text(), stderrLine);
        QCOMPARE(paragraphs(view()), QStringList { "message" });
    }

    // A line carries the time it was logged, not the time it was shown: the worker's line waits for the
    // main thread here, and still comes first.
    void linesCarryTheTimeTheyWereLogged()
    {
        StderrCapture captured;
        const QTime before = QTime::currentTime();
        QScopedPointer<QThread> worker(QThread::create([] { qInfo("from the worker"); }));
        worker->start();
        QVERIFY(worker->wait(10000));
        const QTime logged = QTime::currentTime();
        QThread::msleep(300);
        const QTime beforeMain = QTime::currentTime();
        qInfo("from the main thread");
        QTRY_COMPARE(paragraphs(view()), (QStringList { "from the worker", "from the main thread" }));

        const QStringList lines = timedParagraphs(view());
        QVERIFY2(timeOf(lines[0]) >= before.addMSecs(-1) && timeOf(lines[0]) <= logged, qPrintable(lines[0]));
        QVERIFY2(timeOf(lines[1]) >= beforeMain.addMSecs(-1), qPrintable(lines[1]));
    }

    // The worker's lines reach the main thread later than its own, which are shown at once; the log still
    // reads in the order logged, and no line carries an earlier time than the one above it, also before
    // the view is built and when the clock is set back.
    void linesInTheOrderLogged_data()
    {
        QTest::addColumn<QString>("order"); // W: the worker logs a line, M: the main thread does
        QTest::addColumn<bool>("viewBuilt");
        QTest::addColumn<QVector<int>>("clock"); // milliseconds after noon, one a line; empty: the system's

        QTest::newRow("worker, then main thread") << "WM" << true << QVector<int>();
        QTest::newRow("interleaved") << "WMWWMMWM" << true << QVector<int>();
        QTest::newRow("interleaved, kept until the view is built") << "WMWWMMWM" << false << QVector<int>();
        QTest::newRow("clock set back") << "WMW" << true << QVector<int> { 0, 500, 200 };
        QTest::newRow("clock set back, kept until the view is built")
            << "MWM" << false << QVector<int> { 100, 300, 0 };
    }

    void linesInTheOrderLogged()
    {
        QFETCH(QString, order);
        QFETCH(bool, viewBuilt);
        QFETCH(QVector<int>, clock);

        LogWindow* const shared = logWindow.data();
        LogWindow fresh;
        logWindow = &fresh;
        const auto restore = qScopeGuard([shared] { logWindow = shared; });
        if (viewBuilt)
            fresh.dialog()->logView();
        if (!clock.isEmpty()) {
            const qint64 noon = QDateTime(QDate::currentDate(), QTime(12, 0)).toMSecsSinceEpoch();
            fresh.setClock([noon, clock, next = 0]() mutable { return noon + clock.value(next++); });
        }
        StderrCapture captured;
        // The main thread runs no events until the end: the worker's lines wait for it all along.
        QSemaphore go;
        QSemaphore logged;
        const int workerLines = order.count(QLatin1Char('W'));
        QScopedPointer<QThread> worker(QThread::create([&go, &logged, workerLines] {
            for (int i = 0; i < workerLines; ++i) {
                if (!go.tryAcquire(1, 10000))
                    return;
                qInfo("line of the worker");
                logged.release();
            }
        }));
        worker->start();
        QStringList expected;
        for (const QChar who : order) {
            if (who == QLatin1Char('W')) {
                go.release();
                QVERIFY(logged.tryAcquire(1, 10000));
                expected << QStringLiteral("line of the worker");
            } else {
                qInfo("line of the main thread");
                expected << QStringLiteral("line of the main thread");
            }
        }
        QVERIFY(worker->wait(10000));
        QTRY_COMPARE(paragraphs(fresh.dialog()->logView()), expected);

        const QStringList lines = timedParagraphs(fresh.dialog()->logView());
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY2(timeOf(lines[i - 1]) <= timeOf(lines[i]), qPrintable(lines.join(QLatin1Char('\n'))));
        if (!clock.isEmpty())
            QCOMPARE(
                timeOf(lines.last()), QTime(12, 0).addMSecs(*std::max_element(clock.begin(), clock.end())));
    }

    void logFileName_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("name");

        QTest::newRow("afternoon") << QDateTime(QDate(2026, 12, 15), QTime(15, 4, 5, 123))
                                   << "lumetra-upgrade-log-2026-12-15-150405.txt";
        QTest::newRow("early morning, new year") << QDateTime(QDate(2027, 1, 2), QTime(3, 0, 9, 999))
                                                 << "lumetra-upgrade-log-2027-01-02-030009.txt";
    }

    void logFileName()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, name);
        QCOMPARE(LogWindowDialog::logFileName(when), name);
    }

    // "save output" proposes a file named for the time of the click, in the documents folder where the
    // user has one, else in the home folder.
    void proposedFile_data()
    {
        QTest::addColumn<bool>("documentsFolder");
        QTest::addColumn<QString>("folder"); // below the home folder

        QTest::newRow("documents folder") << true << "/Documents";
        QTest::newRow("no documents folder: home") << false << "";
    }

    void proposedFile()
    {
        QFETCH(bool, documentsFolder);
        QFETCH(QString, folder);

        QDir home(QDir::homePath());
        if (documentsFolder)
            QVERIFY(home.mkpath("Documents"));
        qInstallMessageHandler(nullptr); // the toolkit's own warnings from the dialogs stay out
        QString proposed;
        answerModals([&](QWidget* modal) {
            auto* fileDialog = qobject_cast<QFileDialog*>(modal);
            if (!fileDialog)
                return false;
            proposed = fileDialog->selectedFiles().value(0);
            fileDialog->reject();
            return true;
        });
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
        QTest::mouseClick(button(dialog(), "save output"), Qt::LeftButton);
        const QDateTime after = QDateTime::currentDateTime();
        if (documentsFolder)
            QVERIFY(home.rmdir("Documents"));

        QCOMPARE(QFileInfo(proposed).path(), QDir::homePath() + folder);
        const QRegularExpressionMatch name
            = QRegularExpression(QStringLiteral("^lumetra-upgrade-log-(\\d{4}-\\d\\d-\\d\\d-\\d{6})\\.txt$"))
                  .match(QFileInfo(proposed).fileName());
        QVERIFY2(name.hasMatch(), qPrintable(proposed));
        const QDateTime named = QDateTime::fromString(name.captured(1), QStringLiteral("yyyy-MM-dd-HHmmss"));
        QVERIFY2(named >= before && named <= after, qPrintable(proposed));
    }

    // A long run without the window keeps the latest lines, and says that earlier ones were dropped.
    void keptLinesAreBounded()
    {
        LogWindow fresh;
        const int count = 60000; // about 8 MB of kept lines
        for (int i = 0; i < count; ++i)
            fresh.outputMessage(
                QtInfoMsg, QMessageLogContext(), QStringLiteral("line %1 of a long run").arg(i));
        fresh.toggle_visibility(nullptr);
        const QStringList lines = paragraphs(fresh.dialog()->logView());
        fresh.toggle_visibility(nullptr);

        const QRegularExpressionMatch note = QRegularExpression(
            QStringLiteral("^\\[Earlier messages dropped \\((\\d+)\\): until the log window "
                           "is first shown, it keeps the latest 4 MB\\]$"))
                                                 .match(lines.value(0));
        QVERIFY2(note.hasMatch(), qPrintable(lines.value(0)));
        const int dropped = note.captured(1).toInt();
        QVERIFY(dropped > 0 && dropped < count);
        QCOMPARE(lines.size(), 1 + count - dropped);
        QCOMPARE(lines[1], QStringLiteral("line %1 of a long run").arg(dropped));
        QCOMPARE(lines.last(), QStringLiteral("line %1 of a long run").arg(count - 1));
    }

    void titleNamesTheProgram()
    {
        QCOMPARE(dialog()->windowTitle(), QStringLiteral("Lumetra Firmware Upgrade Tool – Log"));
    }

    void saveCancelled()
    {
        StderrCapture captured;
        qInfo("kept");
        qInstallMessageHandler(nullptr); // the toolkit's own warnings from the dialogs stay out
        bool asked = false;
        answerModals([&](QWidget* modal) {
            auto* fileDialog = qobject_cast<QFileDialog*>(modal);
            if (!fileDialog)
                return false;
            asked = true;
            fileDialog->reject();
            return true;
        });
        QTest::mouseClick(button(dialog(), "save output"), Qt::LeftButton);
        QVERIFY(asked);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(paragraphs(view()), QStringList { "kept" });
    }

    // A save that cannot even open its file says why, in a box and in the dialog's status line.
    void saveFailureSaysWhy_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason"); // a pattern: a read-only /sys refuses in other words

        // sysfs lets nobody create a file, not even root.
        QTest::newRow("unwritable folder") << "/sys/lumetra-log.txt"
                                           << "Permission denied|Read-only file system";
        QTest::newRow("folder that does not exist") << "missing/lumetra-log.txt"
                                                    << "No such file or directory";
    }

    void saveFailureSaysWhy()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        if (!path.startsWith(QLatin1Char('/')))
            path = QDir(dir.path()).filePath(path);
        StderrCapture captured;
        qInfo("kept");
        qInstallMessageHandler(nullptr); // the toolkit's own warnings from the dialogs stay out

        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        answerModals([&](QWidget* modal) {
            if (auto* fileDialog = qobject_cast<QFileDialog*>(modal)) {
                chooseFile(fileDialog, path);
                return false; // the error box follows
            }
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return false;
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            icon = box->icon();
            box->accept();
            return true;
        });
        QTest::mouseClick(button(dialog(), "save output"), Qt::LeftButton);
        QTRY_VERIFY(!title.isEmpty());
        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(icon, QMessageBox::Warning);
        const QRegularExpression expectedText(
            QStringLiteral("^<nobr>File '%1'<br/>cannot be opened for writing: (%2)<br/><br/>The log output "
                           "could <b>not</b> be saved!</nobr>$")
                .arg(QRegularExpression::escape(path), reason));
        QVERIFY2(expectedText.match(text).hasMatch(), qPrintable(text));
        const QRegularExpression expectedStatus(QStringLiteral("^Not saved: (%1)$").arg(reason));
        QVERIFY2(expectedStatus.match(saveStatus(dialog())).hasMatch(), qPrintable(saveStatus(dialog())));
        QCOMPARE(paragraphs(view()), QStringList { "kept" });
    }

    // Where the log window goes: beside the main window where it fits, else over it, always on the
    // screen (client rectangles; the frames are 2 pixels wide, with a title bar of 30).
    void placementOnScreen_data()
    {
        QTest::addColumn<QRect>("main"); // the main window's frame
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("placed");
        QTest::addColumn<QRect>("keepClear"); // the install button
        QTest::addColumn<int>("minimumWidth");

        // The main window centred at the top of each screen, 50 pixels down.
        QTest::newRow("1920 x 1080: to the right")
            << QRect(625, 50, 669, 549) << QSize(600, 400) << QRect(0, 0, 1920, 1040)
            << QRect(1296, 80, 600, 400) << QRect() << 0;
        QTest::newRow("1366 x 768: over the main window, at the right edge")
            << QRect(348, 50, 669, 549) << QSize(600, 400) << QRect(0, 0, 1366, 740)
            << QRect(764, 80, 600, 400) << QRect() << 0;
        QTest::newRow("room on the left only")
            << QRect(900, 50, 669, 549) << QSize(600, 400) << QRect(0, 0, 1600, 900)
            << QRect(298, 80, 600, 400) << QRect() << 0;
        QTest::newRow("second screen to the right of the first")
            << QRect(1920 + 348, 50, 669, 549) << QSize(600, 400) << QRect(1920, 0, 1366, 740)
            << QRect(1920 + 764, 80, 600, 400) << QRect() << 0;
        QTest::newRow("main window low on the screen: moved up")
            << QRect(0, 500, 669, 549) << QSize(600, 400) << QRect(0, 0, 1366, 740)
            << QRect(671, 338, 600, 400) << QRect() << 0;
        QTest::newRow("larger than the screen: shrunk")
            << QRect(0, 0, 669, 549) << QSize(900, 900) << QRect(0, 0, 800, 600) << QRect(2, 30, 796, 568)
            << QRect() << 0;
        // No room beside the main window: over it, but beside its install button where that leaves room.
        QTest::newRow("1366 x 768: beside the install button, narrowed")
            << QRect(348, 50, 669, 549) << QSize(600, 400) << QRect(0, 0, 1366, 740)
            << QRect(809, 80, 555, 400) << QRect(557, 497, 250, 40) << 300;
        QTest::newRow("room on the button's left only")
            << QRect(600, 50, 669, 549) << QSize(600, 400) << QRect(0, 0, 1300, 740)
            << QRect(207, 80, 600, 400) << QRect(809, 497, 250, 40) << 300;
        QTest::newRow("no room beside the button either: at the right edge")
            << QRect(0, 0, 669, 549) << QSize(600, 400) << QRect(0, 0, 700, 600) << QRect(98, 30, 600, 400)
            << QRect(209, 447, 250, 40) << 300;
    }

    void placementOnScreen()
    {
        QFETCH(QRect, main);
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QRect, placed);
        QFETCH(QRect, keepClear);
        QFETCH(int, minimumWidth);

        const QMargins frame(2, 30, 2, 2);
        const QRect result = placedBeside(main, size, frame, available, keepClear, minimumWidth);
        QCOMPARE(result, placed);
        QVERIFY(available.contains(result.marginsAdded(frame)));
    }

    void placementBesideMainWindow()
    {
        StderrCapture captured;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QMainWindow mainWindow;
        mainWindow.setGeometry(10, 60, 100, 300);
        mainWindow.show();

        // Room on the right: there, top-aligned, frame beside frame.
        logWindow->toggle_visibility(&mainWindow);
        QVERIFY(dialog()->isVisible());
        QCOMPARE(dialog()->size(), QSize(600, 400));
        QCOMPARE(dialog()->frameGeometry().left(), mainWindow.frameGeometry().right() + 1);
        QCOMPARE(dialog()->frameGeometry().top(), mainWindow.frameGeometry().top());

        logWindow->toggle_visibility(&mainWindow);
        QVERIFY(!dialog()->isVisible());

        // No room on either side of a large main window: over it, on the screen, on every show; a
        // place chosen in between is not kept, the size is.
        mainWindow.setGeometry(100, 60, 665, 517);
        dialog()->setGeometry(10, 10, 500, 300);
        logWindow->toggle_visibility(&mainWindow);
        QCOMPARE(dialog()->size(), QSize(500, 300));
        QVERIFY(screen.contains(dialog()->frameGeometry()));
        QCOMPARE(dialog()->frameGeometry().right(), screen.right());
        QCOMPARE(dialog()->frameGeometry().top(), mainWindow.frameGeometry().top());
        dialog()->resize(600, 400);

        QTest::mouseClick(button(dialog(), "hide log"), Qt::LeftButton);
        QVERIFY(!dialog()->isVisible());
    }

    // The log window grows and shrinks with the main window's scale, so that neither dwarfs the other
    // (with QT_SCREEN_SCALE_FACTORS the main window's scale is lowered while the toolkit doubles both).
    void takesTheMainWindowsScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("half") << 0.5;
        QTest::newRow("three quarters") << 0.75;
        QTest::newRow("design") << 1.0;
    }

    void takesTheMainWindowsScale()
    {
        QFETCH(double, scale);
        QTemporaryFile json;
        QVERIFY(json.open());
        json.write(
            R"({"labels": [{"id": "status_noDev", "text": "cable", "position": {"x": 37, "y": 483}}]})");
        json.close();
        const GuiSettings settings(json.fileName());
        const std::unique_ptr<MainWindow> window(
            createMainWindow(settings, 36, QStringLiteral("2.1.0"), nullptr, false, { scale, QRect() }));
        QCOMPARE(window->uiScale(), scale);

        LogWindow own;
        own.toggle_visibility(window.get(), window->uiScale(), window->installButton());
        // Its width may be narrowed to keep clear of the install button on this small screen, but not
        // below what its buttons need.
        const QSize first = own.dialog()->size();
        QCOMPARE(first.height(), qRound(400 * scale));
        QVERIFY(first.width() <= std::max(qRound(600 * scale), own.dialog()->minimumSizeHint().width()));
        // Hidden and shown again: the size is not scaled a second time.
        own.toggle_visibility(window.get(), window->uiScale(), window->installButton());
        own.toggle_visibility(window.get(), window->uiScale(), window->installButton());
        QCOMPARE(own.dialog()->size(), first);
    }

    void keysAndClose()
    {
        StderrCapture captured;
        dialog()->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog()));
        // What the platform says at the first window of the process is no part of this test.
        view()->clear();
        qInfo("content");

        QTest::keyClick(dialog(), Qt::Key_Escape);
        QVERIFY(dialog()->isVisible());
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key_Return);
        QTest::keyClick(dialog(), Qt::Key_Enter);
        QVERIFY(dialog()->isVisible());
        QCOMPARE(paragraphs(view()), QStringList { "content" }); // no button was pressed

        dialog()->close();
        QVERIFY(!dialog()->isVisible());
        QCOMPARE(paragraphs(view()), QStringList { "content" });
    }

    void fatalMessageAborts()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LUMETRA_TST_FATAL_CHILD", "1");
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList { "clear" });
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(errors.contains("Fatal: Giving up on purpose ((null):0, (null))\n"), qPrintable(errors));
    }
};

QTEST_MAIN(TestLogWindow)
#include "tst_logwindow.moc"
