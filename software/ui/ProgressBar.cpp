// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressBar.h"

#include "Contrast.h"
#include "ProgressBarAccessible.h"
#include "TextFit.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The frame and its corners, as the bar has always looked.
constexpr int frameWidth = 2;
constexpr double cornerRadius = 5.0;

// A failure or a wait shows as one also where nothing is filled: its empty part takes this much of its hue.
constexpr double failureGrooveTint = 0.2;

QColor lookHue(const QPalette& palette, ProgressBar::Look look)
{
    switch (look) {
    case ProgressBar::Look::Busy:
        return palette.color(QPalette::Highlight);
    case ProgressBar::Look::Waiting:
        return QColor(0xE0, 0xA0, 0x00); // amber
    case ProgressBar::Look::Success:
        return QColor(0x2E, 0xA0, 0x43); // green
    case ProgressBar::Look::Failure:
        return QColor(0xD0, 0x30, 0x30); // red
    }
    return palette.color(QPalette::Highlight);
}

QString lookDescription(ProgressBar::Look look)
{
    switch (look) {
    case ProgressBar::Look::Busy:
        return QStringLiteral("Upgrade progress: running");
    case ProgressBar::Look::Waiting:
        return QStringLiteral("Upgrade progress: waiting, not finished");
    case ProgressBar::Look::Success:
        return QStringLiteral("Upgrade progress: finished and verified");
    case ProgressBar::Look::Failure:
        return QStringLiteral("Upgrade progress: failed");
    }
    return QString();
}

} // namespace

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent)
    , minimumInterval(50)
    , timer(new QTimer(this))
    , m_durationMs(10000)
{
    useProgressBarAccessible(this);
    m_steadyClock.start();
    m_clock = [this] { return m_steadyClock.elapsed(); };
    setRange(0, 100);
    // Drawn by the bar itself in colours taken from the palette: a style sheet's fixed colours were
    // unreadable in a dark palette.
    describeForScreenReaders(false);
    connect(timer, &QTimer::timeout, this, &ProgressBar::increase);
}

void ProgressBar::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([this] { return m_steadyClock.elapsed(); });
}

qint64 ProgressBar::elapsedMs() const
{
    return m_clock() - m_startedAt;
}

QString ProgressBar::text() const
{
    // The toolkit gives a busy bar no words at all.
    if (m_waiting)
        return format();
    if (!m_acceptsToolProgress || !m_followsTool)
        return QProgressBar::text();
    // Only the tool's figures are told as a percentage: a time-based fill is a guess.
    QString words = format() + QStringLiteral(" – %1 %").arg(value());
    const QString left = m_timeLeft.text();
    if (!left.isEmpty())
        words += QStringLiteral(" – ") + left;
    return words;
}

int ProgressBar::intervalMs() const
{
    return timer->interval();
}

bool ProgressBar::isRunning() const
{
    return timer->isActive();
}

void ProgressBar::setDuration(double duration)
{
    // Negative (the default) or NaN keeps the previous duration.
    if (duration >= 0) {
        // Clamp before converting, so that an absurdly long duration cannot overflow.
        const double ms = std::trunc(std::min(duration * 1000.0, double(std::numeric_limits<int>::max())));
        m_durationMs = ms <= 0 ? 1 : int(ms);
    }
}

void ProgressBar::endWaiting()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    setRange(0, 100);
}

void ProgressBar::startAutoProgress(QString format, double duration)
{
    timer->stop();
    endWaiting();
    setValue(minimum());
    setFormat(format);
    setDuration(duration);
    startAutoProgress();
}

void ProgressBar::startAutoProgress()
{
    endWaiting();
    steps = maximum() - minimum();
    if (steps <= 0)
        steps = 1;
    const int interval = std::max(m_durationMs / steps, minimumInterval);
    setValue(minimum());
    timer->setInterval(interval);
    timer->start();
    m_startedAt = m_clock();
    m_timeLeft.restart();
    m_acceptsToolProgress = true;
    m_followsTool = false;
    show();
}

void ProgressBar::startWaiting(QString format)
{
    timer->stop();
    // An empty range is the toolkit's "busy" bar: screen readers are given no value it does not have,
    // and a late figure of the transfer before is clamped into it.
    m_waiting = true;
    setRange(0, 0);
    setValue(minimum());
    setFormat(format);
    show();
    describeForScreenReaders(isVisible());
    update();
}

void ProgressBar::increase()
{
    // A wait never fills, nor ends by itself.
    if (m_waiting)
        return;
    const qint64 elapsed = elapsedMs();
    // Values above the maximum are ignored by the bar, which then stays where it was.
    setValue(int(double(elapsed) / m_durationMs * steps));
    if (elapsed > m_durationMs) {
        timer->stop();
        setValue(maximum());
        emit finished();
    }
}

void ProgressBar::stopAutoProgress()
{
    timer->stop();
    m_acceptsToolProgress = false;
    endWaiting();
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
    m_timeLeft.report(shown, m_clock());
    describeForScreenReaders(isVisible());
    update();
}

ProgressBar::Colours ProgressBar::colours(const QPalette& palette, Look look)
{
    Colours colours;
    const QColor hue = lookHue(palette, look);
    // A failure shows as one also where nothing is filled: its empty part is tinted too.
    // So does a wait, which has no fill at all: a steady amber bar, not an empty one.
    colours.groove = blended(palette.color(QPalette::Base), hue,
        look == Look::Failure || look == Look::Waiting ? failureGrooveTint : 0.0);
    colours.frame = readableOn(hue, { colours.groove }, markContrast);
    // The fill carries the meaning: it stands out from the empty part as a mark must. One text colour
    // cannot read on both parts once they differ that much (on a mid-grey empty part none can), so
    // the text takes a colour of its own on each.
    colours.chunk = readableOn(hue, { colours.groove }, markContrast);
    const QColor text = palette.color(QPalette::Text);
    colours.text = readableOn(text, { colours.groove }, textContrast);
    colours.textOnChunk = readableOn(text, { colours.chunk }, textContrast);
    return colours;
}

void ProgressBar::setLook(Look look)
{
    if (m_look == look)
        return;
    m_look = look;
    describeForScreenReaders(isVisible());
    update();
}

QString ProgressBar::accessibleWords() const
{
    return m_describedShown && !text().isEmpty() ? text() : QStringLiteral("Upgrade progress");
}

void ProgressBar::describeForScreenReaders(bool shown)
{
    // The words without the transfer's figures: a new figure or time left is there for a reader that
    // asks (accessibleWords), but no news to send. Sent for every percent, the events kept a screen
    // reader so busy that it came to the notification of the outcome only after it was gone.
    const QString words = shown && !format().isEmpty() ? format() : QStringLiteral("Upgrade progress");
    const QString look = shown ? lookDescription(m_look) : QStringLiteral("Upgrade progress: not shown");
    m_describedShown = shown;
    if (words == m_describedWords && look == m_describedLook)
        return;
    m_describedWords = words;
    m_describedLook = look;
    for (const QAccessible::Event change : { QAccessible::NameChanged, QAccessible::DescriptionChanged }) {
        QAccessibleEvent event(this, change);
        QAccessible::updateAccessibility(&event);
    }
}

void ProgressBar::showEvent(QShowEvent* event)
{
    QProgressBar::showEvent(event);
    describeForScreenReaders(true);
}

void ProgressBar::hideEvent(QHideEvent* event)
{
    QProgressBar::hideEvent(event);
    describeForScreenReaders(false);
}

void ProgressBar::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    // The text is set from outside (setFormat is no virtual); what is drawn is what is told.
    describeForScreenReaders(true);

    const Colours shades = colours(palette(), m_look);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF outer
        = QRectF(rect()).adjusted(frameWidth / 2.0, frameWidth / 2.0, -frameWidth / 2.0, -frameWidth / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shades.groove);
    painter.drawRoundedRect(outer, cornerRadius, cornerRadius);

    const QRectF inner = QRectF(rect()).adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth);
    const int span = maximum() - minimum();
    const double filled = span > 0 && value() >= minimum() ? double(value() - minimum()) / span : 0.0;
    // Ends on a whole pixel: the text changes its colour there, and no pixel is half of each.
    const int fillEnd = int(std::lround(inner.left() + inner.width() * std::min(filled, 1.0)));
    const QRect filledPart(QPoint(0, 0), QPoint(fillEnd - 1, height() - 1));
    if (filled > 0.0) {
        QPainterPath clip;
        clip.addRoundedRect(inner, cornerRadius - frameWidth / 2.0, cornerRadius - frameWidth / 2.0);
        painter.save();
        painter.setClipPath(clip);
        painter.setClipRect(filledPart, Qt::IntersectClip);
        painter.fillRect(inner, shades.chunk);
        painter.restore();
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(shades.frame, frameWidth));
    painter.drawRoundedRect(outer, cornerRadius, cornerRadius);

    if (isTextVisible()) {
        const int inset = frameWidth + textClearance;
        painter.setFont(fittedFont(font(), text(), rect().adjusted(inset, inset, -inset, -inset).size()));
        const QRect emptyPart(QPoint(fillEnd, 0), QPoint(width() - 1, height() - 1));
        for (const auto& [part, colour] :
            { std::pair(filledPart, shades.textOnChunk), std::pair(emptyPart, shades.text) }) {
            if (part.isEmpty())
                continue;
            painter.save();
            painter.setClipRect(part);
            painter.setPen(colour);
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
            painter.restore();
        }
    }
}
