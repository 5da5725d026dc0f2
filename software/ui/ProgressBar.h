// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>

class QTimer;

// A bar that fills by itself over a given time, and follows the tool's own progress instead as soon as
// the tool reports some.
class ProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit ProgressBar(QWidget* parent = nullptr);

    void stopAutoProgress();
    int durationMs() const { return m_durationMs; }
    // The timer's interval as set by the last start.
    int intervalMs() const;
    bool isRunning() const;
    // Whether the running operation is shown by the tool's reports rather than by time.
    bool followsTool() const { return m_followsTool; }

signals:
    void finished();

public slots:
    void startAutoProgress(QString format, double duration = -1);
    void startAutoProgress();
    void increase();
    // The tool's figure for the operation started last. The first report stops the time-based fill;
    // every report only raises the bar, never lowers it. Reports that come after the operation was
    // stopped are not shown.
    void followToolProgress(int percent);

private:
    int steps = 1;
    int minimumInterval = 50;
    QTimer* timer = nullptr;
    QElapsedTimer clock;
    int m_durationMs = 10000;
    bool m_acceptsToolProgress = false;
    bool m_followsTool = false;
};
