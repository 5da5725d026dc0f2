// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimeLeft.h"

#include <QColor>
#include <QElapsedTimer>
#include <QProgressBar>

#include <functional>

class QTimer;

// A bar that fills by itself over a given time, and follows the tool's own progress instead as soon as
// the tool reports some, with its percentage and about how long is left in its words. A wait (for a
// device to come back) is shown as one: a steady bar with its words, which never fills nor ends by itself.
class ProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    // What the bar stands for, shown by its colours (and told to screen readers): a transfer that
    // runs; a wait (the device restarting), which is no success yet; a verified success; a failure.
    enum class Look { Busy, Waiting, Success, Failure };
    // The colours of a look, derived from a palette: the filled part at least 3 : 1 against the empty
    // part, and the text at least 4.5 : 1 on each part, in a colour of its own on each.
    struct Colours
    {
        QColor frame;
        QColor groove;
        QColor chunk;
        QColor text; // over the empty part
        QColor textOnChunk; // over the filled part
    };
    static Colours colours(const QPalette& palette, Look look);

    // Milliseconds on a steady clock; tests give their own.
    using Clock = std::function<qint64()>;

    explicit ProgressBar(QWidget* parent = nullptr);

    void setClock(Clock clock);
    // The words shown: the format, and while the tool's figures are followed its percentage and, once
    // it can be told, about how long is left ("Upgrading firmware – 45 % – about 20 s left").
    QString text() const override;

    void setLook(Look look);
    Look look() const { return m_look; }

    void stopAutoProgress();
    int durationMs() const { return m_durationMs; }
    // The timer's interval as set by the last start.
    int intervalMs() const;
    bool isRunning() const;
    // Whether the bar shows a wait, without a fill.
    bool isWaiting() const { return m_waiting; }
    // What screen readers are told: the words shown (a hidden bar's are not passed on) and the look.
    QString accessibleWords() const;
    QString accessibleLook() const { return m_describedLook; }
    // Whether the running operation is shown by the tool's reports rather than by time.
    bool followsTool() const { return m_followsTool; }

signals:
    void finished();

public slots:
    void startAutoProgress(QString format, double duration = -1);
    void startAutoProgress();
    void increase();
    // Shows a wait with `format`: no fill and no percentage, for as long as it lasts. A wait has no time
    // of its own: what is waited for, and for how long, is the caller's.
    void startWaiting(QString format);
    // The tool's figure for the operation started last. The first report stops the time-based fill;
    // every report only raises the bar, never lowers it. Reports that come after the operation was
    // stopped are not shown.
    void followToolProgress(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Screen readers get the text the bar shows as its name and the look as its description; a hidden
    // bar shows nothing, and its words (whatever was set last) are not passed on.
    void describeForScreenReaders(bool shown);

    qint64 elapsedMs() const;
    void setDuration(double duration);
    void endWaiting();

    int steps = 1;
    int minimumInterval = 50;
    QTimer* timer = nullptr;
    QElapsedTimer m_steadyClock;
    Clock m_clock;
    qint64 m_startedAt = 0;
    TimeLeft m_timeLeft;
    bool m_waiting = false;
    int m_durationMs = 10000;
    bool m_acceptsToolProgress = false;
    bool m_followsTool = false;
    Look m_look = Look::Busy;
    bool m_describedShown = false;
    QString m_describedWords; // the name without the transfer's figures
    QString m_describedLook;
};
