// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "TestPalettes.h"
#include "records/ProductTable.h"
#include "resources/EmbeddedResources.h"
#include "ui/Circle.h"
#include "ui/Fonts.h"
#include "ui/GuiSettings.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"
#include "ui/ScreenFit.h"
#include "ui/StatusAnnouncer.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const char shippedSettings[] = ":resources/settings_GUI.json";

QList<QLabel*> labelsOf(const MainWindow* window)
{
    return window->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

QLabel* labelWithText(const MainWindow* window, const QString& text)
{
    for (QLabel* label : labelsOf(window)) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_fileCount = 0;

    GuiSettings settingsFrom(const QByteArray& json)
    {
        const QString path = m_dir.filePath(QStringLiteral("settings%1.json").arg(++m_fileCount));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
            qFatal("cannot write test file");
        file.close();
        return GuiSettings(path);
    }

    // The screen that the windows of a test are built for.
    ScreenStandIn m_screen;

    std::unique_ptr<MainWindow> build(const GuiSettings& settings, bool simulatorMode = false,
        const QString& revision = QStringLiteral("2.1.0")) const
    {
        return std::unique_ptr<MainWindow>(
            createMainWindow(settings, 36, revision, nullptr, simulatorMode, m_screen));
    }

private slots:
    void initTestCase()
    {
        initEmbeddedResources();
        // The program's own font, as start-up sets it: the words' widths are those the user sees.
        setupDefaultFont();
        QVERIFY(m_dir.isValid());
        // Re-run as a child: only the fatal case, which ends the process.
        const QByteArray childCase = qgetenv("LUMETRA_TST_NO_STATUS_CHILD");
        if (!childCase.isEmpty()) {
            const QByteArray json = childCase == "missing"
                ? QByteArray("{\"labels\": [{\"id\": \"Status_noDev\", \"text\": \"wrong case\"}]}")
                : QByteArray("{\"labels\": [{\"id\": \"status_noDev\", \"text\": \"\"}]}");
            const GuiSettings settings = settingsFrom(json);
            createMainWindow(settings, 36, QString(), nullptr, false);
            qInfo("window built");
            std::exit(0);
        }
    }

    // The offscreen screen reports 100 dpi; the design scale keeps the expected numbers readable.
    void init() { m_screen = { 1.0, QRect() }; }

    // The background is drawn without a style sheet, and must look exactly as the style sheet's
    // border image drew it: the picture stretched over the whole window.
    void backgroundAsTheStyleSheetDrewIt_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("0.8") << 0.8;
    }

    void backgroundAsTheStyleSheetDrewIt()
    {
        QFETCH(double, scale);
        const GuiSettings settings(QString::fromLatin1(shippedSettings));
        MainWindow window(settings, nullptr, { scale, QRect() });
        QVERIFY(window.styleSheet().isEmpty());

        QMainWindow reference;
        reference.setStyleSheet(QStringLiteral(
            "QMainWindow { border-image:url(\"://resources/background.jpg\") 0 0 0 0 stretch stretch; }"));
        reference.setCentralWidget(new QWidget(&reference));
        reference.setFixedSize(window.size());

        const QImage drawn = window.grab().toImage();
        const QImage expected = reference.grab().toImage();
        QCOMPARE(drawn.size(), expected.size());
        QVERIFY(drawn == expected);
    }

    void uiScaleFromResolution_data()
    {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<bool>("macOs");
        QTest::addColumn<double>("scale");
        QTest::newRow("96 dpi") << 96.0 << false << 1.0;
        QTest::newRow("144 dpi") << 144.0 << false << 1.5;
        QTest::newRow("120 dpi") << 120.0 << false << 1.25;
        QTest::newRow("macOS at 144 dpi") << 144.0 << true << 1.0;
    }

    void uiScaleFromResolution()
    {
        QFETCH(double, dpi);
        QFETCH(bool, macOs);
        QFETCH(double, scale);
        QCOMPARE(computeUiScale(dpi, macOs), scale);
    }

    void geometry_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<QRect>("buttonRect");
        QTest::addColumn<int>("versionWidth");
        QTest::addColumn<QPoint>("headerPos");
        QTest::addColumn<QRect>("onButtonMarker");

        QTest::newRow("1.0") << 1.0 << QSize(665, 517) << QRect(207, 417, 250, 40) << 228 << QPoint(37, 32)
                             << QRect(475, 243, 30, 30);
        // 997.5 and 775.5 are truncated for the fixed size; 56 and 48 are rounded (55.5 upwards).
        QTest::newRow("1.5") << 1.5 << QSize(997, 775) << QRect(310, 625, 375, 60) << 342 << QPoint(56, 48)
                             << QRect(735 - 22, 387 - 22, 44, 44);
    }

    void geometry()
    {
        QFETCH(double, scale);
        QFETCH(QSize, windowSize);
        QFETCH(QRect, buttonRect);
        QFETCH(int, versionWidth);
        QFETCH(QPoint, headerPos);
        QFETCH(QRect, onButtonMarker);

        m_screen.scale = scale;
        // A screen on which the window fits at both scales (fitsTheScreen looks at smaller ones).
        const QRect area(0, 0, 1920, 1200);
        m_screen.area = area;
        const GuiSettings settings(shippedSettings);
        LogCapture log;
        const auto window = build(settings);
        QCOMPARE(window->uiScale(), scale);
        QCOMPARE(window->size(), windowSize);
        QCOMPARE(window->minimumSize(), windowSize);
        QCOMPARE(window->maximumSize(), windowSize);
        // It cannot grow, so it offers no maximize button; closing and minimizing stay.
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(window->windowFlags() & Qt::WindowMinimizeButtonHint);
        QCOMPARE(window->installButton()->geometry(), buttonRect);
        QCOMPARE(window->progressBar()->geometry(), buttonRect);
        QVERIFY(window->progressBar()->isHidden());
        QVERIFY(!window->installButton()->isHidden());

        // Centred at the top of the screen, then 50 design pixels down (the frame above that); the
        // offset does not add up over the two placements that createMainWindow makes, nor over a third.
        // The rectangle is centred with rounded sizes (998 x 776 at 1.5), then held to the fixed size.
        const QSize roundedSize(qRound(665 * scale + 0.001), qRound(517 * scale + 0.001));
        const QMargins frame = windowFrame(window.get());
        const QPoint centred(
            (area.width() - roundedSize.width() - frame.left() - frame.right()) / 2 + frame.left(),
            frame.top());
        const QRect expectedGeometry(centred + QPoint(0, qRound(50 * scale)), windowSize);
        QCOMPARE(window->geometry(), expectedGeometry);
        window->applyGeometry();
        QCOMPARE(window->geometry(), expectedGeometry);

        const QString versionText = settings.labelText("4");
        QLabel* version = labelWithText(window.get(), QString(versionText).replace("%1", "2.1.0"));
        QVERIFY(version);
        // The box the rules give it, widened to the left where the words need more (a font wider than
        // the shipped one): its right edge stays.
        QCOMPARE(version->width(), std::max(versionWidth, version->sizeHint().width()));
        QCOMPARE(version->alignment(), Qt::AlignRight | Qt::AlignTop);
        QCOMPARE(
            version->geometry().topRight(), QPoint(qRound(400 * scale) + versionWidth - 1, headerPos.y()));
        QVERIFY(log.contains(
            QStringLiteral("Overriding width to  %1 for text: \"<span style=\\\"font-size:20pt\\\">"
                           "\\r\\nVersion to install:\\n<br>\\r\\n%2</span>\"")
                .arg(versionWidth)
                .arg("%1")));

        QLabel* header
            = labelWithText(window.get(), QString(settings.labelText("2")).replace("%1", "Lumetra M4"));
        QVERIFY(header);
        QCOMPARE(header->pos(), headerPos);
        QCOMPARE(header->alignment(), Qt::AlignLeft | Qt::AlignTop);

        const QList<Circle*> circles = window->findChildren<Circle*>();
        QCOMPARE(circles.size(), 2);
        QCOMPARE(circles[0]->geometry(), onButtonMarker);
        QVERIFY(circles[0]->isVisible());
        // The settings are not changed by the scaling.
        QCOMPARE(settings.circles[0].radius, 15);
    }

    // The window with its frame stays inside the screen's free area; where it would not fit at the
    // screen's scale, the scale is lowered just as far as needed.
    void fitsTheScreen_data()
    {
        QTest::addColumn<double>("screenScale");
        QTest::addColumn<QRect>("area"); // empty: the test platform's real screen
        QTest::addColumn<bool>("lowered");

        QTest::newRow("1366 x 768, panel at the bottom") << 1.0 << QRect(0, 0, 1366, 728) << false;
        QTest::newRow("1920 x 1080 at 200 %, task bar") << 2.0 << QRect(0, 0, 1920, 1040) << true;
        QTest::newRow("1920 x 1080 at 200 %, top panel") << 2.0 << QRect(0, 64, 1920, 1016) << true;
        QTest::newRow("1920 x 1200 at 150 %") << 1.5 << QRect(0, 0, 1920, 1160) << false;
        QTest::newRow("second screen right of the first") << 1.0 << QRect(1920, 0, 1366, 728) << false;
        QTest::newRow("narrow screen") << 1.0 << QRect(0, 0, 600, 800) << true;
        // 1280 x 720 at 200 % through the toolkit's scale factor: the button at its smallest height.
        QTest::newRow("640 x 360 free") << 1.0 << QRect(0, 0, 640, 360) << true;
        QTest::newRow("test platform's screen at 200 %") << 2.0 << QRect() << true;
    }

    void fitsTheScreen()
    {
        QFETCH(double, screenScale);
        QFETCH(QRect, area);
        QFETCH(bool, lowered);

        m_screen.scale = screenScale;
        m_screen.area = area;
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        const QRect available = area.isEmpty() ? window->screen()->availableGeometry() : area;
        QCOMPARE(window->availableArea(), available);

        const QMargins frame = windowFrame(window.get());
        const QRect framed = window->geometry().marginsAdded(frame);
        QVERIFY2(available.contains(framed),
            qPrintable(QStringLiteral("%1,%2 %3x%4 framed")
                           .arg(framed.x())
                           .arg(framed.y())
                           .arg(framed.width())
                           .arg(framed.height())));
        QCOMPARE(window->uiScale() < screenScale, lowered);
        if (lowered) {
            // No lower than needed: the window fills the height or the width, but for the frame, which
            // is known only after the scale is chosen and was estimated as up to two text lines.
            const int frameEstimate = 2 * QFontMetrics(window->font()).height() + 4;
            const bool fillsHeight = framed.height() >= available.height() - frameEstimate;
            const bool fillsWidth = framed.width() >= available.width() - frameEstimate;
            QVERIFY(fillsHeight || fillsWidth);
        }
        // Everything of the window scales along, the status line at the bottom included; the bar covers
        // the whole button.
        QCOMPARE(window->installButton()->geometry().top(), int(417 * window->uiScale()));
        QCOMPARE(window->progressBar()->geometry(), window->installButton()->geometry());
        QVERIFY(window->rect().contains(window->statusLabel()->geometry().topLeft()));
    }

    // The box of a label is larger than its words; the step 2 text lies over the button's top rows.
    // Every point of the button must reach the button.
    void wholeButtonTakesClicks()
    {
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        window->enableDownload();
        InstallButton* const button = window->installButton();
        const QRect area = button->geometry();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x : { area.left(), area.center().x(), area.right() }) {
                QWidget* const target = window->childAt(x, y);
                QVERIFY2(target == button,
                    qPrintable(QStringLiteral("(%1,%2): %3")
                                   .arg(x)
                                   .arg(y)
                                   .arg(target ? target->metaObject()->className() : "nothing")));
            }
        }
        QSignalSpy clicked(button, &QPushButton::clicked);
        QTest::mouseClick(
            window->windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(), area.topLeft() + QPoint(20, 2));
        QCOMPARE(clicked.count(), 1);
    }

    // The button's words stay readable (4.5 : 1 at least) in every palette, enabled and disabled; it is
    // disabled most of the time.
    void buttonTextContrast_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<bool>("enabled");
        for (const NamedPalette& named : testPalettes()) {
            QTest::addRow("%s, disabled", qPrintable(named.name)) << named.palette << false;
            QTest::addRow("%s, enabled", qPrintable(named.name)) << named.palette << true;
        }
    }

    void buttonTextContrast()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, enabled);
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        window->setPalette(palette);
        if (enabled)
            window->enableDownload();
        InstallButton* const button = window->installButton();
        button->clearFocus();
        QCOMPARE(button->isEnabled(), enabled);
        const QImage withText = button->grab().toImage();
        const QString caption = button->text();
        button->setText(QString());
        const QImage withoutText = button->grab().toImage();
        button->setText(caption);
        const double contrast = textContrastOf(withText, withoutText);
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    }

    // The focus mark is a ring at least 2 pixels wide that stands out from the face (3 : 1), in every
    // palette.
    void focusMark_data()
    {
        QTest::addColumn<QPalette>("palette");
        for (const NamedPalette& named : testPalettes())
            QTest::newRow(qPrintable(named.name)) << named.palette;
    }

    void focusMark()
    {
        QFETCH(QPalette, palette);
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        window->setPalette(palette);
        window->enableDownload();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        InstallButton* const button = window->installButton();
        QVERIFY(button->hasFocus());
        const QImage focused = button->grab().toImage();
        button->clearFocus();
        const QImage plain = button->grab().toImage();

        // Along the middle row and the middle column, from each edge inwards: the first run of changed
        // pixels is the ring.
        const QPoint middle(focused.width() / 2, focused.height() / 2);
        const QVector<QPair<QPoint, QPoint>> walks { { QPoint(0, middle.y()), QPoint(1, 0) },
            { QPoint(focused.width() - 1, middle.y()), QPoint(-1, 0) },
            { QPoint(middle.x(), 0), QPoint(0, 1) },
            { QPoint(middle.x(), focused.height() - 1), QPoint(0, -1) } };
        for (const auto& walk : walks) {
            int run = 0;
            double strongest = 1.0;
            for (QPoint point = walk.first; point != middle && focused.rect().contains(point);
                 point += walk.second) {
                const double contrast = measuredContrast(focused.pixel(point), plain.pixel(point));
                if (contrast > 1.0) {
                    ++run;
                    strongest = std::max(strongest, contrast);
                } else if (run > 0) {
                    break;
                }
            }
            QVERIFY2(run >= 2, qPrintable(QStringLiteral("ring %1 px wide").arg(run)));
            QVERIFY2(strongest >= 3.0, qPrintable(QString::number(strongest)));
        }
    }

    // The words of the button (with its focus ring) and of the bar (with its frame) keep at least one
    // clear pixel from the ring or frame, also when the desktop gives the program a larger font than the
    // window's places were made for.
    void wordsClearOfRingAndFrame_data()
    {
        QTest::addColumn<int>("points"); // the application's font size; 0: the program's own font
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("bar");
        for (const int points : { 0, 16, 24 }) {
            for (const double scale : { 1.0, 0.7 }) {
                for (const bool bar : { false, true }) {
                    QTest::addRow("%s, %.1f, %s",
                        points ? qPrintable(QStringLiteral("%1 pt").arg(points)) : "own font", scale,
                        bar ? "bar" : "button")
                        << points << scale << bar;
                }
            }
        }
    }

    void wordsClearOfRingAndFrame()
    {
        QFETCH(int, points);
        QFETCH(double, scale);
        QFETCH(bool, bar);
        const QFont ownFont = QApplication::font();
        m_screen.scale = scale;
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        if (points > 0)
            QApplication::setFont(QFont(ownFont.family(), points));
        const auto restoreFont = qScopeGuard([&ownFont] { QApplication::setFont(ownFont); });
        window->enableDownload();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        // The ring or frame: what the widget draws around its words.
        QImage withText;
        QImage withoutText;
        QImage frameless;
        if (bar) {
            ProgressBar* const progress = window->progressBar();
            // The longest words the bar shows: a transfer's figure and the time left.
            progress->setFormat(QStringLiteral("Upgrading firmware – 45 % – about 10 min left"));
            progress->setValue(50);
            progress->show();
            withText = progress->grab().toImage();
            progress->setTextVisible(false);
            withoutText = progress->grab().toImage();
            frameless = QImage(withoutText.size(), withoutText.format());
            frameless.fill(Qt::transparent);
            const QImage framed = withoutText;
            // The frame runs along the edges, 2 pixels wide, corners rounded.
            for (int y = 0; y < framed.height(); ++y) {
                for (int x = 0; x < framed.width(); ++x) {
                    const bool edge = x < 3 || y < 3 || x >= framed.width() - 3 || y >= framed.height() - 3;
                    if (!edge)
                        frameless.setPixel(x, y, framed.pixel(x, y));
                }
            }
        } else {
            InstallButton* const button = window->installButton();
            QVERIFY(button->hasFocus());
            withText = button->grab().toImage();
            const QString caption = button->text();
            button->setText(QString());
            withoutText = button->grab().toImage();
            button->clearFocus();
            frameless = button->grab().toImage();
            button->setText(caption);
        }
        QVERIFY(withText != withoutText);

        // Ring pixels (bar: the frame band), and every text pixel at least one pixel away from them.
        const QRect whole = withText.rect();
        QVector<QPoint> ring;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                if (withoutText.pixel(x, y) != frameless.pixel(x, y))
                    ring.append(QPoint(x, y));
            }
        }
        QVERIFY(!ring.isEmpty());
        QImage nearRing(whole.size(), QImage::Format_Mono);
        nearRing.fill(0);
        for (const QPoint& point : ring) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (whole.contains(point + QPoint(dx, dy)))
                        nearRing.setPixel(point + QPoint(dx, dy), 1);
                }
            }
        }
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                if (withText.pixel(x, y) != withoutText.pixel(x, y))
                    QVERIFY2(nearRing.pixelIndex(x, y) == 0,
                        qPrintable(QStringLiteral("text at (%1,%2) of %3 x %4")
                                       .arg(x)
                                       .arg(y)
                                       .arg(whole.width())
                                       .arg(whole.height())));
            }
        }
    }

    // Where the screen lowers the window's scale below the fonts' (200 % on a 1080-line screen, 144 dpi on
    // a 768-line one), no words are cut: each label holds its words, and the words lie inside the window.
    // A lowered scale is the same as larger fonts at the scale itself.
    void wordsStayInside_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("status");
        const QString twoLines = QStringLiteral(
            "<span style=\"color:#000000; font-size:9pt\">\r\n<b>The check failed:</b> the firmware read "
            "back "
            "from the M4 differs from version 2.1.0.<br>Click the bar to install it again; if this happens "
            "again, try another USB cable or port.</span>");
        for (const double scale : { 1.0, 0.95, 0.9 }) {
            QTest::addRow("%.2f, cable hint", scale) << scale << QString();
            QTest::addRow("%.2f, two status lines", scale) << scale << twoLines;
        }
    }

    void wordsStayInside()
    {
        QFETCH(double, scale);
        QFETCH(QString, status);
        m_screen.scale = scale;
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        if (!status.isEmpty())
            window->setStatusText(status);
        for (const QLabel* label : labelsOf(window.get())) {
            const QSize words = label->sizeHint();
            const QRect box = label->geometry();
            QVERIFY2(
                box.width() >= words.width() && box.height() >= words.height(), qPrintable(label->text()));
            const int left
                = (label->alignment() & Qt::AlignRight) ? box.right() + 1 - words.width() : box.left();
            const int top = (label->alignment() & Qt::AlignTop)
                ? box.top()
                : box.top() + (box.height() - words.height()) / 2;
            QVERIFY2(window->rect().contains(QRect(QPoint(left, top), words)), qPrintable(label->text()));
        }
    }

    // The keys do what a click does: Return, Enter and Space press the button wherever a click at its
    // place reaches it (the retry bar lets clicks through), and nothing while a transfer's bar lies
    // over it or the button is disabled.
    void keysPressTheButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>(
            "bar"); // 0 hidden, 1 a running transfer, 2 a retry bar that lets clicks through
        QTest::addColumn<int>("clicks");
        const QVector<QPair<QString, int>> keys { { "Return", Qt::Key_Return }, { "Enter", Qt::Key_Enter },
            { "Space", Qt::Key_Space } };
        for (const auto& key : keys) {
            const char* name = qPrintable(key.first);
            QTest::addRow("%s, no bar", name) << key.second << true << 0 << 1;
            QTest::addRow("%s, retry bar", name) << key.second << true << 2 << 1;
            QTest::addRow("%s, transfer running", name) << key.second << true << 1 << 0;
            QTest::addRow("%s, disabled", name) << key.second << false << 0 << 0;
        }
    }

    void keysPressTheButton()
    {
        QFETCH(int, key);
        QFETCH(bool, enabled);
        QFETCH(int, bar);
        QFETCH(int, clicks);

        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        if (enabled)
            window->enableDownload();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        InstallButton* const button = window->installButton();
        ProgressBar* const progress = window->progressBar();
        if (bar != 0) {
            progress->setAttribute(Qt::WA_TransparentForMouseEvents, bar == 2);
            progress->setFormat(QStringLiteral("some words"));
            progress->show();
        }
        QSignalSpy clicked(button, &QPushButton::clicked);

        // Sent where the keyboard sends it: to the focus widget, or the window without one.
        QWidget* const target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QCOMPARE(target == button, enabled);
        QTest::keyClick(target, Qt::Key(key));
        QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), clicks, 1000);
        QTest::qWait(150); // a late click of the animation would show here
        QCOMPARE(clicked.count(), clicks);

        // A click at the same place comes to the same.
        clicked.clear();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(),
            button->geometry().center() + QPoint(60, 0));
        QCOMPARE(clicked.count(), clicks);
    }

    // The button has the focus whenever it is enabled, with no Tab first; after a finished upgrade
    // takes it away, the next enabling gives it back.
    void focusFollowsTheButton()
    {
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        InstallButton* const button = window->installButton();
        QVERIFY(!button->hasFocus());
        window->enableDownload();
        QVERIFY(button->hasFocus());

        // The upgrade ends: "Done." on the bar, the button disabled, then the next device.
        window->progressBar()->setFormat(QStringLiteral("Done. Disconnect USB cable."));
        window->progressBar()->show();
        window->disableDownload();
        QVERIFY(!button->hasFocus());
        window->progressBar()->hide();
        window->enableDownload();
        QVERIFY(button->hasFocus());
        QCOMPARE(QApplication::focusWidget(), button);
    }

    // Screen readers: what each part of the window is and what it is called.
    void screenReaders_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("described");

        QTest::newRow("install button")
            << "button" << int(QAccessible::PushButton) << "4. Click here to start upgrade" << true;
        QTest::newRow("title, a heading")
            << "title" << int(QAccessible::Heading) << "Firmware upgrade " + productLongName(36) << false;
        QTest::newRow("version label")
            << "version" << int(QAccessible::StaticText) << "Version to install: 2.1.0" << true;
        QTest::newRow("status line") << "status" << int(QAccessible::StaticText)
                                     << "The USB cable must have a 'Type-C' plug and a 'Type A' plug."
                                     << true;
        QTest::newRow("hidden bar, named for what it is")
            << "bar" << int(QAccessible::ProgressBar) << "Upgrade progress" << true;
        QTest::newRow("marker of the CENTER DIAL button")
            << "dial marker" << int(QAccessible::Graphic) << "Marker: the CENTER DIAL button of step 2"
            << false;
        QTest::newRow("marker of the TEST button")
            << "test marker" << int(QAccessible::Graphic) << "Marker: the TEST button of step 2" << false;
    }

    void screenReaders()
    {
        QFETCH(QString, part);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(bool, described);
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings, false, QStringLiteral("2.1.0"));
        // What the window set last on the hidden bar is not what a reader should find there.
        window->progressBar()->setFormat(QStringLiteral("This text should not be visible!"));

        QWidget* widget = nullptr;
        if (part == QLatin1String("button"))
            widget = window->installButton();
        else if (part == QLatin1String("status"))
            widget = window->statusLabel();
        else if (part == QLatin1String("bar"))
            widget = window->progressBar();
        else if (part == QLatin1String("title"))
            widget = labelWithText(
                window.get(), QString(settings.labelText("2")).replace("%1", productLongName(36)));
        else if (part == QLatin1String("version"))
            widget = labelWithText(window.get(), QString(settings.labelText("4")).replace("%1", "2.1.0"));
        else
            widget = window->findChildren<Circle*>().value(part == QLatin1String("dial marker") ? 1 : 0);
        QVERIFY(widget);
        QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QCOMPARE(int(accessible->role()), role);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        if (described)
            QVERIFY(!accessible->text(QAccessible::Description).isEmpty());
    }

    // A new status is said once as a notification of its own, shown without a move of the focus: the
    // bar's words where the bar is shown, then the status line. The change events of names and
    // descriptions reach only a platform bridge, which this platform has not: tst_orca hears the result.
    void announcements()
    {
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings, false, QStringLiteral("2.1.0"));
        const StatusAnnouncer* const announcer = window->announcer();
        const QString buttonDescription = window->installButton()->accessibleDescription();
        const auto say = [&window](const QString& words) {
            window->setStatusText(QStringLiteral("<span style=\"color:#000000; font-size:9pt\">\r\n") + words
                + QStringLiteral("</span>"));
            window->announceStatus();
        };

        say(QStringLiteral("Connected to an <b>M4</b>."));
        QCOMPARE(window->statusLabel()->text(),
            QStringLiteral(
                "<span style=\"color:#000000; font-size:9pt\">\r\nConnected to an <b>M4</b>.</span>"));
        // The status line itself keeps its plain words as its name.
        QAccessibleInterface* const status = QAccessible::queryAccessibleInterface(window->statusLabel());
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Connected to an M4."));
        QCOMPARE(status->text(QAccessible::Description), QStringLiteral("Status of the upgrade"));
        QTRY_COMPARE(announcer->lastMessage(), QStringLiteral("Connected to an M4."));
        QPointer<QWidget> first = announcer->notice();
        QVERIFY(first);
        QAccessibleInterface* const notice = QAccessible::queryAccessibleInterface(first);
        QCOMPARE(notice->role(), QAccessible::Notification);
        QCOMPARE(notice->text(QAccessible::Name), QStringLiteral("Connected to an M4."));
        QVERIFY(first->isVisible());
        QCOMPARE(window->installButton()->accessibleDescription(), buttonDescription);

        // The same words again are not said again.
        say(QStringLiteral("Connected to an <b>M4</b>."));
        QCoreApplication::processEvents();
        QCOMPARE(announcer->notice(), first.data());

        // The bar's words come first, as a sentence of their own.
        window->progressBar()->setValue(0);
        window->progressBar()->setFormat(QStringLiteral("Install failed – Install again"));
        window->progressBar()->show();
        say(QStringLiteral("<b>Installing failed.</b><br>Choose Install again to try again."));
        QTRY_COMPARE(announcer->lastMessage(),
            QStringLiteral(
                "Install failed – Install again. Installing failed. Choose Install again to try again."));
        // The one before keeps its words, for a reader that comes to it late, but is no longer shown.
        QVERIFY(first);
        QVERIFY(!first->isVisible());
        QCOMPARE(first->accessibleName(), QStringLiteral("Connected to an M4."));

        // A hidden bar's words are not said; a burst of changes is said as its outcome.
        window->progressBar()->setFormat(QStringLiteral("This text should not be visible!"));
        window->progressBar()->hide();
        QPointer<QWidget> before = announcer->notice();
        say(QStringLiteral("Looking for the device."));
        say(QStringLiteral("Connected to an M4 with firmware version 2.0.3"));
        QTRY_COMPARE(
            announcer->lastMessage(), QStringLiteral("Connected to an M4 with firmware version 2.0.3."));
        const QList<QWidget*> children = window->findChildren<QWidget*>();
        QVERIFY(std::none_of(children.begin(), children.end(), [](const QWidget* child) {
            return child->accessibleName() == QLatin1String("Looking for the device.");
        }));
        QVERIFY(before && !before->isVisible());
    }

    void shippedLabels_data()
    {
        QTest::addColumn<bool>("simulatorMode");
        QTest::newRow("device mode") << false;
        QTest::newRow("simulator mode") << true;
    }

    void shippedLabels()
    {
        QFETCH(bool, simulatorMode);
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings, simulatorMode);

        QStringList texts;
        for (const QLabel* label : labelsOf(window.get()))
            texts << label->text();
        QStringList expected { QString(settings.labelText("2")).replace("%1", productLongName(36)),
            QString(settings.labelText("4")).replace("%1", "2.1.0"), settings.labelText("5"),
            settings.labelText("7a"), settings.labelText("7b"), settings.labelText("9"),
            settings.labelText("status_noDev") };
        if (simulatorMode)
            expected << QStringLiteral("Simulator mode");
        QCOMPARE(texts, expected);

        QLabel* status = window->statusLabel();
        QVERIFY(status);
        QCOMPARE(status->text(), settings.labelText("status_noDev"));
        QCOMPARE(status->pos(), QPoint(37, 483));
        QVERIFY(status->isVisible());

        for (QLabel* label : labelsOf(window.get())) {
            QCOMPARE(label->styleSheet(),
                QStringLiteral("QLabel { background-color : rgba(0,0,0,0%); color : "
                               "rgba(175,175,175,100%); }"));
            QVERIFY(label->isVisible());
        }
        if (simulatorMode)
            QCOMPARE(labelWithText(window.get(), "Simulator mode")->pos(), QPoint(480, 407));
    }

    // Width: the raw string on one line; height: one line per line feed, CR LF counting once.
    void labelSizes()
    {
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        const QFontMetrics metrics(window->font());

        QLabel* steps = labelWithText(window.get(), settings.labelText("7b"));
        QVERIFY(steps);
        QCOMPARE(
            steps->size(), QSize(metrics.horizontalAdvance(settings.labelText("7b")), 4 * metrics.height()));

        const QString headerText = QString(settings.labelText("2")).replace("%1", productLongName(36));
        QLabel* header = labelWithText(window.get(), headerText);
        QVERIFY(header);
        QCOMPARE(header->size(), QSize(metrics.horizontalAdvance(headerText), 5 * metrics.height()));
        QCOMPARE(window->statusLabel()->height(), 2 * metrics.height());
    }

    void labelRules()
    {
        const QByteArray json
            = "{\"labels\": ["
              "{\"id\": \"status_noDev\", \"text\": \"status\", \"position\": {\"x\": 10}},"
              "{\"id\": \"black\", \"text\": \"dark\", \"white\": false, \"position\": {\"x\": 0, "
              "\"y\": 20}},"
              "{\"id\": \"3\", \"text\": \"three %1\"},"
              "{\"id\": \"4_hdr\", \"text\": \"hdr %1\", \"position\": {\"x\": 5, \"y\": 6}},"
              "{\"id\": \"serif\", \"text\": \"a\\nb\\r\\nc\\n\", \"font\": \"Serif\"},"
              "{\"id\": \"empty\", \"text\": \"\"},"
              "{\"id\": \"hidden\", \"text\": \"hidden\", \"create\": false},"
              "{\"id\": \"8b2\", \"text\": \"caption\", \"create\": false, \"position\": {\"x\": 5, "
              "\"y\": 6}}"
              "]}";
        const GuiSettings settings = settingsFrom(json);
        LogCapture log;
        const auto window = build(settings);

        QCOMPARE(labelsOf(window.get()).size(), 5);
        QCOMPARE(window->installButton()->text(), QStringLiteral("caption"));

        QCOMPARE(window->statusLabel()->text(), QStringLiteral("status"));
        QCOMPARE(window->statusLabel()->pos(), QPoint(0, 0)); // y absent: not moved

        QLabel* dark = labelWithText(window.get(), "dark");
        QCOMPARE(dark->pos(), QPoint(0, 0)); // x is 0: not moved
        QCOMPARE(dark->styleSheet(),
            QStringLiteral("QLabel { background-color : rgba(0,0,0,0%); color : black; }"));

        // Only "2" and "4" get their marker replaced; "3" and "4_hdr" only their alignment.
        QLabel* three = labelWithText(window.get(), "three %1");
        QVERIFY(three);
        QCOMPARE(three->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QLabel* hdr = labelWithText(window.get(), "hdr %1");
        QVERIFY(hdr);
        QCOMPARE(hdr->alignment(), Qt::AlignRight | Qt::AlignTop);
        QCOMPARE(hdr->width(), 228);
        QCOMPARE(hdr->pos(), QPoint(5, 6));
        QVERIFY(log.contains("Overriding width to  228 for text: \"hdr %1\""));

        QLabel* serif = labelWithText(window.get(), "a\nb\r\nc\n");
        QVERIFY(serif);
        QCOMPARE(serif->font().family(), QStringLiteral("Serif"));
        QCOMPARE(serif->font().pointSize(), window->font().pointSize());
        QCOMPARE(serif->height(), 4 * QFontMetrics(serif->font()).height());
    }

    void pixelSizeFromLabelFontFactor()
    {
        const GuiSettings settings = settingsFrom("{\"labels\": [{\"id\": \"status_noDev\", \"text\": \"s\", "
                                                  "\"size\": 20}]}");
        const auto window = build(settings);
        const QScreen* screen = QGuiApplication::primaryScreen();
        const int expected = int(20 * screen->physicalDotsPerInch() / 110.0);
        QCOMPARE(window->statusLabel()->font().pixelSize(), expected);
    }

    void installButton()
    {
        const GuiSettings settings(shippedSettings);
        LogCapture log;
        const auto window = build(settings);
        InstallButton* button = window->installButton();
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("4. Click here to start upgrade"));
        QCOMPARE(button->objectName(), QStringLiteral("GUI_8"));
        QVERIFY(!button->isFlat());
        QCOMPARE(button->minimumHeight(), 30);
        QVERIFY(!button->isEnabled());
        QVERIFY(!window->downloadEnabled());
        QCOMPARE(log.lines(QtInfoMsg).mid(1),
            (QStringList { "MainWindow downloadMode: setEnabled false", "Download  disabled" }));

        // The progress bar lies above the button in the same rectangle.
        const QList<QWidget*> children
            = window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(children.indexOf(window->progressBar()) > children.indexOf(button));

        log.clear();
        window->enableDownload();
        window->enableDownload();
        QVERIFY(button->isEnabled());
        QCOMPARE(log.lines(),
            (QStringList { "MainWindow downloadMode: setEnabled true", "Download  enabled",
                "MainWindow downloadMode: setEnabled true", "Download  enabled" }));

        log.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(log.lines(), QStringList { "Install clicked" });

        window->disableDownload();
        QVERIFY(!button->isEnabled());
        window->toggleDownload();
        QVERIFY(button->isEnabled());
        QVERIFY(button->isVisible());
    }

    void downloadModeWithoutButton()
    {
        const GuiSettings settings(shippedSettings);
        MainWindow window(settings, nullptr, m_screen);
        QSignalSpy changed(&window, &MainWindow::downloadModeChanged);
        LogCapture log;
        window.toggleDownload();
        QCOMPARE(changed.count(), 1);
        QVERIFY(window.downloadEnabled());
        QCOMPARE(log.lines(), QStringList { "Download  enabled" });
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("finished");
        QTest::addColumn<bool>("enabledAfter");

        QTest::newRow("Q") << int(Qt::Key_Q) << Qt::KeyboardModifiers() << 1 << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << 1 << false;
        QTest::newRow("Shift+Q") << int(Qt::Key_Q) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 1 << false;
        QTest::newRow("A") << int(Qt::Key_A) << Qt::KeyboardModifiers() << 0 << true;
        QTest::newRow("Shift+A") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0 << true;
        QTest::newRow("B") << int(Qt::Key_B) << Qt::KeyboardModifiers() << 0 << false;
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 0 << false;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, finished);
        QFETCH(bool, enabledAfter);

        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        QSignalSpy finishedSpy(window.get(), &MainWindow::finished);
        QTest::keyClick(window.get(), Qt::Key(key), modifiers);
        QCOMPARE(finishedSpy.count(), finished);
        QCOMPARE(window->installButton()->isEnabled(), enabledAfter);
        QVERIFY(window->isVisible()); // finished() does not close the window
    }

    void keyAToggles()
    {
        const GuiSettings settings(shippedSettings);
        const auto window = build(settings);
        window->enableDownload();
        QTest::keyClick(window.get(), Qt::Key_A);
        QVERIFY(!window->installButton()->isEnabled());
        QTest::keyClick(window.get(), Qt::Key_A);
        QVERIFY(window->installButton()->isEnabled());
    }

    // The fatal message ends the process, so a child run of this executable builds the window.
    void missingStatusTextEndsTheProgram_data()
    {
        QTest::addColumn<QByteArray>("childCase");
        QTest::addColumn<QString>("warning");
        QTest::newRow("id missing") << QByteArray("missing")
                                    << "No matching label with id \"status_noDev\" found";
        QTest::newRow("empty text") << QByteArray("empty") << QString();
    }

    void missingStatusTextEndsTheProgram()
    {
        QFETCH(QByteArray, childCase);
        QFETCH(QString, warning);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LUMETRA_TST_NO_STATUS_CHILD", QString::fromLatin1(childCase));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList { "uiScaleFromResolution" });
        QVERIFY(child.waitForFinished(30000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const int fatalAt = output.indexOf("No message with id 'status_noDev' found, aborting");
        QVERIFY2(fatalAt >= 0, qPrintable(output));
        QVERIFY2(!output.contains("window built"), qPrintable(output));
        if (!warning.isEmpty()) {
            const int warningAt = output.indexOf(warning);
            QVERIFY2(warningAt >= 0 && warningAt < fatalAt, qPrintable(output));
        }
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
