// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressBar.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char styleSheetText[] = "\n"
                              "QProgressBar {\n"
                              "    border: 2px solid grey;\n"
                              "    border-radius: 5px;\n"
                              "    text-align: center;\n"
                              "}\n"
                              "\n"
                              "QProgressBar::chunk {\n"
                              "    background-color: rgba(160,240,140,100%);\n"
                              "    width: 5px;\n"
                              "}\n";

} // namespace

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent)
    , minimumInterval(50)
    , timer(new QTimer(this))
    , m_durationMs(10000)
{
    setRange(0, 100);
    setStyleSheet(QString::fromLatin1(styleSheetText));
    connect(timer, &QTimer::timeout, this, &ProgressBar::increase);
}

int ProgressBar::intervalMs() const
{
    return timer->interval();
}

bool ProgressBar::isRunning() const
{
    return timer->isActive();
}

void ProgressBar::startAutoProgress(QString format, double duration)
{
    timer->stop();
    setValue(minimum());
    setFormat(format);
    // Negative (the default) or NaN keeps the previous duration.
    if (duration >= 0) {
        // Clamp before converting, so that an absurdly long duration cannot overflow.
        const double ms = std::trunc(std::min(duration * 1000.0, double(std::numeric_limits<int>::max())));
        m_durationMs = ms <= 0 ? 1 : int(ms);
    }
    startAutoProgress();
}

void ProgressBar::startAutoProgress()
{
    steps = maximum() - minimum();
    if (steps <= 0)
        steps = 1;
    const int interval = std::max(m_durationMs / steps, minimumInterval);
    setValue(minimum());
    timer->setInterval(interval);
    timer->start();
    clock.start();
    m_acceptsToolProgress = true;
    m_followsTool = false;
    show();
}

void ProgressBar::increase()
{
    // Values above the maximum are ignored by the bar, which then stays where it was.
    setValue(int(double(clock.elapsed()) / m_durationMs * steps));
    if (clock.elapsed() > m_durationMs) {
        timer->stop();
        setValue(maximum());
        emit finished();
    }
}

void ProgressBar::stopAutoProgress()
{
    timer->stop();
    m_acceptsToolProgress = false;
}

void ProgressBar::followToolProgress(int percent)
{
    if (!m_acceptsToolProgress)
        return;
    const int shown = std::clamp(percent, minimum(), maximum());
    // Within one run the bar never goes back: the tool's figures take over from the time-based fill
    // and only raise the bar.
    if (!m_followsTool) {
        timer->stop();
        m_followsTool = true;
    }
    if (shown > value())
        setValue(shown);
}
