// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include "AccessibleRole.h"
#include "BackgroundPicture.h"
#include "Circle.h"
#include "Fonts.h"
#include "GuiSettings.h"
#include "InstallButton.h"
#include "ProgressBar.h"
#include "ScreenFit.h"
#include "StatusAnnouncer.h"
#include "ZoomedLabel.h"
#include "platform/Platform.h"
#include "records/ProductTable.h"

#include <QAccessible>
#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <qdrawutil.h>

#include <cmath>

namespace {

// Design size of the window; the picture is stretched to 665 wide, whatever its own width.
const QSize designSize(665, 517);

// The light band that carries the black status line: its top (under its accent line), and the room
// kept free under the status line's last row, in design pixels.
constexpr int statusBandTop = 473;
constexpr int statusBottomMargin = 6;
// The status line's words are drawn no smaller than this share of their size.
constexpr double smallestStatusZoom = 0.5;

// Design pixels to screen pixels, in the two forms the layout rules name.
int rounded(double value)
{
    return int(std::floor(value + 0.5));
}

int truncated(double value)
{
    return int(value);
}

QString plainText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().simplified();
}

// Where the words of a label lie in its box, by its alignment.
QRect wordsIn(const QRect& box, const QSize& words, Qt::Alignment alignment)
{
    int left = box.left();
    if (alignment & Qt::AlignRight)
        left = box.right() + 1 - words.width();
    else if (alignment & Qt::AlignHCenter)
        left = box.left() + (box.width() - words.width()) / 2;
    int top = box.top() + (box.height() - words.height()) / 2;
    if (alignment & Qt::AlignTop)
        top = box.top();
    else if (alignment & Qt::AlignBottom)
        top = box.bottom() + 1 - words.height();
    return QRect(QPoint(left, top), words);
}

// A label too small for its words (a font wider than the one the window was drawn for) grows to fit
// them (toward the left for the right-aligned ones), and moves back as far as its words would pass the
// window's edge. Labels whose words fit keep the box the layout rules give them.
void keepWordsInside(QLabel* label, const QSize& windowSize)
{
    // The words as the label lays them out: rich text with its own point sizes, or plain lines.
    const QSize needed = label->sizeHint();
    QRect box = label->geometry();
    if (needed.width() > box.width()) {
        if (label->alignment() & Qt::AlignRight)
            box.setLeft(box.right() + 1 - needed.width());
        else
            box.setWidth(needed.width());
    }
    box.setHeight(std::max(box.height(), needed.height()));
    const QRect words = wordsIn(box, needed, label->alignment());
    box.translate(-std::max(0, words.right() + 1 - windowSize.width()),
        -std::max(0, words.bottom() + 1 - windowSize.height()));
    box.translate(std::max(0, -words.left()), std::max(0, -words.top()));
    label->setGeometry(box);
}

const char whiteLabelStyle[]
    = "QLabel { background-color : rgba(0,0,0,0%); color : rgba(175,175,175,100%); }";
const char blackLabelStyle[] = "QLabel { background-color : rgba(0,0,0,0%); color : black; }";

// What a marker shows, in the words of step 2 (the settings file names the buttons otherwise).
QString markerName(const CircleSpec& spec)
{
    if (spec.name == QLatin1String("Select button"))
        return QStringLiteral("Marker: the CENTER DIAL button of step 2");
    if (spec.name == QLatin1String("On button"))
        return QStringLiteral("Marker: the TEST button of step 2");
    return QStringLiteral("Marker: ") + spec.name;
}

void createCircles(const GuiSettings& settings, MainWindow* window)
{
    const double scale = window->uiScale();
    for (const CircleSpec& spec : settings.circles) {
        auto* circle = new Circle(rounded(spec.centerX * scale), rounded(spec.centerY * scale),
            truncated(spec.radius * scale), truncated(spec.penWidth * scale), spec.color, window);
        setAccessibleRole(circle, QAccessible::Graphic);
        circle->setAccessibleName(markerName(spec));
        circle->show();
    }
}

// Words end a sentence before the next ones follow.
QString sentence(const QString& words)
{
    return words.isEmpty() || QStringLiteral(".…!?:").contains(words.back()) ? words
                                                                             : words + QLatin1Char('.');
}

} // namespace

double computeUiScale(double logicalDpiX, bool isMacOs)
{
    return isMacOs ? 1.0 : logicalDpiX / 96.0;
}

QRect MainWindow::availableArea() const
{
    if (!m_screenArea.isEmpty())
        return m_screenArea;
    const QScreen* shownOn = screen();
    return shownOn ? shownOn->availableGeometry() : QRect();
}

MainWindow::MainWindow(const GuiSettings& settings, QWidget* parent, const ScreenStandIn& screen)
    : QMainWindow(parent)
    , m_centralArea(new QWidget(this))
    , m_screenArea(screen.area)
{
    // createMainWindow builds the labels and markers from the settings; the window keeps nothing of them.
    Q_UNUSED(settings)
    if (screen.scale > 0.0) {
        m_uiScale = screen.scale;
    } else {
        const QScreen* primary = QGuiApplication::primaryScreen();
        m_uiScale = computeUiScale(
            primary ? primary->logicalDotsPerInchX() : 96.0, platformId() == Platform::macOS);
    }
    // A window taller than the screen hides its status line: on a small screen, or at 200 % on a
    // 1080-line one, the scale is lowered until the window and its frame fit. The fonts follow the
    // screen's scale, not the window's: the texts are then drawn as much smaller, or they would run
    // into each other.
    const double screenScale = m_uiScale;
    m_uiScale = fittingScale(m_uiScale, designSize, windowFrame(this), availableArea());
    m_textZoom = screenScale > 0.0 ? std::min(1.0, m_uiScale / screenScale) : 1.0;
    // A window of fixed size cannot grow: no maximize button.
    if (!parent) {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    }
    setCentralWidget(m_centralArea);
    applyGeometry();
    m_downloadEnabled = false;
    connect(this, &MainWindow::downloadModeChanged, this, &MainWindow::updateDownloadMode);

    m_announcer = new StatusAnnouncer(this);
    m_announcement = new QTimer(this);
    m_announcement->setSingleShot(true);
    m_announcement->setInterval(0);
    connect(m_announcement, &QTimer::timeout, this, &MainWindow::sayStatus);
}

void MainWindow::applyGeometry()
{
    setFixedSize(truncated(designSize.width() * m_uiScale), truncated(designSize.height() * m_uiScale));
    // Centred at the top of the screen's free area, 50 design pixels down where there is room.
    setGeometry(
        placedAtTop(QSize(rounded(designSize.width() * m_uiScale), rounded(designSize.height() * m_uiScale)),
            windowFrame(this), rounded(50 * m_uiScale), availableArea()));

    const QRect buttonRect(truncated(207 * m_uiScale), truncated(417 * m_uiScale), truncated(250 * m_uiScale),
        truncated(40 * m_uiScale));
    if (m_installButton)
        m_installButton->setGeometry(buttonRect);
    if (m_progressBar) {
        // The button's own rectangle: its smallest height may make it taller than the scale gives.
        m_progressBar->setGeometry(m_installButton ? m_installButton->geometry() : buttonRect);
        m_progressBar->hide();
    }
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    // The picture stretched over the whole window, drawn as a style sheet's border image with no
    // borders would draw it (the same call and hints, so the same pixels), without a style sheet: that
    // would put every widget of the window under the style-sheet style and parse and polish it at
    // start-up.
    if (m_background.isNull())
        m_background = QPixmap::fromImage(m_picture.valid() ? m_picture.get() : decodeBackgroundPicture());
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    qDrawBorderPixmap(&painter, rect(), QMargins(), m_background, m_background.rect(), QMargins(),
        QTileRules(Qt::StretchTile, Qt::StretchTile));
    QMainWindow::paintEvent(event);
}

void MainWindow::finishBackgroundPicture() const
{
    if (m_picture.valid())
        m_picture.wait();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The keys must reach the install button from the first moment, also where no window manager
    // gives a new window the keyboard.
    if (!m_activatedOnce) {
        m_activatedOnce = true;
        activateWindow();
    }
}

void MainWindow::enableDownload()
{
    m_downloadEnabled = true;
    emit downloadModeChanged();
}

void MainWindow::disableDownload()
{
    m_downloadEnabled = false;
    emit downloadModeChanged();
}

void MainWindow::toggleDownload()
{
    m_downloadEnabled = !m_downloadEnabled;
    emit downloadModeChanged();
}

void MainWindow::updateDownloadMode()
{
    if (m_installButton) {
        qInfo() << "MainWindow downloadMode: setEnabled" << m_downloadEnabled;
        m_installButton->setEnabled(m_downloadEnabled);
        // The one thing to do in this window: the keys press the button as soon as it can be pressed,
        // with no Tab first, also after a finished upgrade took it away for a while.
        if (m_downloadEnabled)
            m_installButton->setFocus(Qt::OtherFocusReason);
    }
    qInfo() << "Download " << (m_downloadEnabled ? "enabled" : "disabled");
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Q:
    case Qt::Key_Escape:
        emit finished();
        break;
    case Qt::Key_A:
        // Lets the button be enabled with no device present.
        m_downloadEnabled = !m_downloadEnabled;
        emit downloadModeChanged();
        break;
    case Qt::Key_R:
        emit resumeRequested();
        break;
    default:
        event->ignore();
        break;
    }
}

bool MainWindow::installButtonReachable() const
{
    if (!m_installButton || !m_installButton->isEnabled())
        return false;
    return !m_progressBar || !m_progressBar->isVisible()
        || m_progressBar->testAttribute(Qt::WA_TransparentForMouseEvents);
}

void MainWindow::setStatusText(const QString& html)
{
    if (!m_statusLabel)
        return;
    m_statusLabel->setText(html);
    if (!m_statusPlace.isNull()) {
        m_statusLabel->move(m_statusPlace);
        fitStatusLine();
    }
    // The line's accessible name is its text without markup (the toolkit's rule for a label without a
    // name of its own); the event lets readers drop the name they keep. It is not what is heard: a
    // changed name is spoken only for the focused widget, and this toolkit sends none of its words.
    QAccessibleEvent renamed(m_statusLabel, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}

void MainWindow::announceStatus()
{
    m_announcement->start();
}

void MainWindow::sayStatus()
{
    QStringList said;
    // The bar's words without the transfer's figures: a new percentage is no new status to announce.
    if (m_progressBar && m_progressBar->isVisibleTo(this))
        said << sentence(m_progressBar->format());
    if (m_statusLabel)
        said << sentence(plainText(m_statusLabel->text()));
    said.removeAll(QString());
    m_announcer->announce(said.join(QLatin1Char(' ')));
}

void MainWindow::fitStatusLine()
{
    auto* const label = qobject_cast<ZoomedLabel*>(m_statusLabel);
    if (!label)
        return;
    const int top = rounded(statusBandTop * m_uiScale);
    const int bottom = height() - std::max(2, rounded(statusBottomMargin * m_uiScale));
    // As far from the right edge as from the left one, and within the band.
    const QSize room(width() - 2 * m_statusPlace.x(), bottom - top);
    double zoom = m_textZoom;
    label->setZoom(zoom);
    while (zoom > smallestStatusZoom
        && (label->sizeHint().width() > room.width() || label->sizeHint().height() > room.height())) {
        zoom -= 0.025;
        label->setZoom(zoom);
    }
    keepWordsInside(label, QSize(width(), bottom));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The keys do what a click does: they press the button where a click would reach it, and nothing
    // while a running transfer's bar lies over it (a press would start the bar again).
    if (watched == m_installButton
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* const keyEvent = static_cast<QKeyEvent*>(event);
        const int key = keyEvent->key();
        const bool pressKey
            = key == Qt::Key_Space || key == Qt::Key_Select || key == Qt::Key_Return || key == Qt::Key_Enter;
        if (pressKey && !installButtonReachable())
            return true;
        // A push button outside a dialog ignores Return and Enter.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->type() == QEvent::KeyPress) {
            if (!keyEvent->isAutoRepeat())
                m_installButton->animateClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

MainWindow* createMainWindow(const GuiSettings& settings, quint8 productType, const QString& revisionText,
    QWidget* parent, bool simulatorMode, const ScreenStandIn& screen)
{
    if (settings.labelText(QStringLiteral("status_noDev")).isEmpty()) {
        qFatal("No message with id '%s' found, aborting", "status_noDev");
        return nullptr;
    }

    auto* window = new MainWindow(settings, parent, screen);

    auto* button = new InstallButton(window);
    button->setFlat(false);
    button->setEnabled(true);
    button->setMinimumHeight(30);
    button->setObjectName(QStringLiteral("GUI_8"));
    QObject::connect(button, &QPushButton::clicked, [] { qInfo() << "Install clicked"; });
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleDescription(
        QStringLiteral("Installs the firmware version shown at the top right on the connected device"));
    button->installEventFilter(window);
    window->m_installButton = button;

    createLabels(settings, window, productType, revisionText, simulatorMode);
    window->updateDownloadMode();

    // Created after the button in the same rectangle, so it covers the button while visible.
    window->m_progressBar = new ProgressBar(window);
    window->applyGeometry();
    if (window->m_statusLabel) {
        window->m_statusLabel->setAccessibleDescription(QStringLiteral("Status of the upgrade"));
        window->setStatusText(window->m_statusLabel->text());
    }

    // Created last, so the markers lie above everything.
    createCircles(settings, window);
    return window;
}

void createLabels(const GuiSettings& settings, MainWindow* window, quint8 productType,
    const QString& revisionText, bool simulatorMode)
{
    const QString placeholder = QStringLiteral("%1");
    window->show();
    for (const LabelSpec& spec : settings.labels) {
        if (!spec.create) {
            if (spec.id == QLatin1String("8b2")) {
                if (window->m_installButton)
                    window->m_installButton->setText(spec.text);
                continue;
            }
            if (!(spec.id == QLatin1String("sim_mode") && simulatorMode))
                continue;
        }
        if (spec.text.isEmpty())
            continue;

        auto* label = new ZoomedLabel(spec.text, window);
        label->setZoom(window->textZoom());
        // A label's box is larger than its words (the step 2 text lies over the button's top rows):
        // clicks go through to whatever lies beneath.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (spec.id == QLatin1String("2"))
            label->setText(QString(spec.text).replace(placeholder, productLongName(productType)));
        if (spec.id == QLatin1String("4"))
            label->setText(QString(spec.text).replace(placeholder, revisionText));

        if (spec.id == QLatin1String("2") || spec.id == QLatin1String("3"))
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const bool fixedWidth = spec.id == QLatin1String("4") || spec.id == QLatin1String("4_hdr");
        if (fixedWidth)
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);

        if (spec.id == QLatin1String("status_noDev"))
            window->m_statusLabel = label;
        // The window's title, for screen readers too.
        if (spec.id == QLatin1String("2")) {
            setAccessibleRole(label, QAccessible::Heading);
            label->setAccessibleName(plainText(label->text()));
        }
        if (spec.id == QLatin1String("4")) {
            label->setAccessibleName(plainText(label->text()));
            label->setAccessibleDescription(
                QStringLiteral("The firmware version that this program installs"));
        }

        if (!spec.font.isEmpty()) {
            QFont font = label->font();
            font.setFamily(spec.font);
            label->setFont(font);
        }
        if (spec.size > 0) {
            QFont font = label->font();
            font.setPixelSize(truncated(spec.size * labelFontFactor()));
            label->setFont(font);
        }

        // Sized from the raw string on one line, markup included; each line feed adds a line.
        const QFontMetrics metrics(label->font());
        const QString text = label->text();
        int width = metrics.horizontalAdvance(text);
        const int height = (text.count(QLatin1Char('\n')) + 1) * metrics.height();
        if (fixedWidth) {
            width = truncated(228 * window->uiScale());
            qInfo() << "Overriding width to " << width << "for text:" << spec.text;
        } else {
            width = int(std::ceil(width * window->textZoom()));
        }
        // The box shrinks with the words, so that they keep their place at its top.
        label->resize(width, int(std::ceil(height * window->textZoom())));

        label->setStyleSheet(QString::fromLatin1(spec.white ? whiteLabelStyle : blackLabelStyle));
        if (spec.x > 0 && spec.y > 0)
            label->move(rounded(spec.x * window->uiScale()), rounded(spec.y * window->uiScale()));
        if (label == window->m_statusLabel)
            window->m_statusPlace = label->pos();
        keepWordsInside(label, window->size());
        label->show();
    }
}
