#pragma once

#include <QElapsedTimer>
#include <QProgressBar>

class QTimer;

// A bar that fills by itself over a given time, since the tool reports no progress.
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

signals:
    void finished();

public slots:
    void startAutoProgress(QString format, double duration = -1);
    void startAutoProgress();
    void increase();

private:
    int steps = 1;
    int minimumInterval = 50;
    QTimer* timer = nullptr;
    QElapsedTimer clock;
    int m_durationMs = 10000;
};
