// SPDX-License-Identifier: GPL-3.0-or-later
// The log window with a long log: LINES messages (default 100000) logged from a second thread through
// the program's message handler, as the worker logs, while the main thread's event loop runs. Prints one
// line of figures:
//   append  from the first message to the last one shown in the view
//   stall   the longest time the main thread's event loop went without running a 2 ms timer meanwhile
//   memory  growth of the resident set per line, after the lines are in and the view has been painted
//   scroll  to the top and back to the bottom, each with a paint
//   save    the "save output" button, the file name given to the dialog, until the file is written
//   clear   the "clear" button with a paint
// It links the program's own logging sources (LUMETRA_SOFTWARE_DIR), so that another version of them
// can be measured the same way.

#include "logging/LogWindow.h"
#include "logging/LogWindowDialog.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

QPushButton* button(QWidget* dialog, const char* text)
{
    for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
        if (candidate->text() == QLatin1String(text))
            return candidate;
    }
    return nullptr;
}

// The text view, whatever class it is: the one scroll area of the dialog.
QAbstractScrollArea* view(QWidget* dialog)
{
    return dialog->findChild<QAbstractScrollArea*>();
}

int paragraphs(QWidget* dialog)
{
    QAbstractScrollArea* area = view(dialog);
    const QTextDocument* text = nullptr;
    if (auto* rich = qobject_cast<QTextEdit*>(area))
        text = rich->document();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(area))
        text = plain->document();
    return text ? text->blockCount() : 0;
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;

    logWindow = new LogWindow();
    LogWindowDialog* dialog = logWindow->dialog();
    dialog->show();
    QApplication::processEvents();
    qInstallMessageHandler(messageHandler);
    std::fflush(stderr);
    // The window also writes every line to standard error; that is not what is measured here.
    if (!std::freopen("/dev/null", "w", stderr))
        return 2;
    const long startKb = residentKb();

    // Responsiveness: a 2 ms timer in the main thread and the longest gap between its runs.
    QElapsedTimer sinceTick;
    double longestGapMs = 0;
    QTimer ticker;
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, msSince(sinceTick));
        sinceTick.start();
    });

    QElapsedTimer appendClock;
    QThread* producer = QThread::create([lines] {
        for (int i = 0; i < lines; ++i) {
            if (i % 1000 == 999)
                qInfo() << "<b>Line" << i << "</b> of the long log, as rich text";
            else
                qDebug() << "Line" << i << "of the long log: Start" << QStringLiteral("dfu-util")
                         << QStringList { "-d", "0483", "-l" };
        }
    });
    appendClock.start();
    sinceTick.start();
    ticker.start();
    producer->start();
    // Shown: the view holds every line (one more paragraph: the empty first one of a fresh view may be
    // counted).
    while (paragraphs(dialog) < lines)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const double appendMs = msSince(appendClock);
    ticker.stop();
    producer->wait();
    delete producer;
    qInstallMessageHandler(nullptr);

    QAbstractScrollArea* area = view(dialog);
    area->viewport()->repaint();
    const long fullKb = residentKb();

    QElapsedTimer clock;
    clock.start();
    area->verticalScrollBar()->setValue(0);
    area->viewport()->repaint();
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    area->viewport()->repaint();
    const double scrollMs = msSince(clock);

    QTemporaryDir dir;
    const QString savePath = dir.filePath(QStringLiteral("log.txt"));
    QTimer answer;
    answer.setInterval(1);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fileDialog)
            return;
        answer.stop();
        if (auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(savePath);
        static_cast<QDialog*>(fileDialog)->accept();
        clock.start(); // from the name given: the dialog's own set-up is not the log window's cost
    });
    answer.start();
    button(dialog, "save output")->click();
    const double saveMs = msSince(clock);
    const qint64 savedBytes = QFile(savePath).size();

    clock.start();
    button(dialog, "clear")->click();
    view(dialog)->viewport()->repaint();
    const double clearMs = msSince(clock);
    const long clearedKb = residentKb();

    std::printf("log_window_lines %d: append %.0f ms (longest stall %.0f ms), memory %.0f B/line "
                "(%.1f MB after clear), scroll %.1f ms, save %.0f ms (%lld bytes), clear %.0f ms\n",
        lines, appendMs, longestGapMs, double(fullKb - startKb) * 1024.0 / lines,
        double(clearedKb - startKb) / 1024.0, scrollMs, saveMs, static_cast<long long>(savedBytes), clearMs);
    std::fflush(stdout);
    std::_Exit(savedBytes > 0 ? 0 : 1);
}
