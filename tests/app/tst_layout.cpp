// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppGlobals.h"
#include "app/StatusPresenter.h"
#include "resources/EmbeddedResources.h"
#include "ui/Fonts.h"
#include "ui/GuiSettings.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"

#include <QLabel>
#include <QMetaEnum>
#include <QProcess>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Set for the child runs: the window is built on a real X screen with the scale settings given.
const char childVariable[] = "LUMETRA_LAYOUT_CHILD";

// The pixels in which a label's words are drawn, in the window's device pixels: the label alone,
// without what lies beneath it (its background is transparent).
QVector<QPoint> inkOf(QLabel* label)
{
    const QImage alone = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint offset = label->pos() * alone.devicePixelRatio();
    QVector<QPoint> ink;
    for (int y = 0; y < alone.height(); ++y) {
        for (int x = 0; x < alone.width(); ++x) {
            if (qAlpha(alone.pixel(x, y)) > 0)
                ink.append(offset + QPoint(x, y));
        }
    }
    return ink;
}

QRect boundsOf(const QVector<QPoint>& points)
{
    QRect bounds;
    for (const QPoint& point : points)
        bounds |= QRect(point, QSize(1, 1));
    return bounds;
}

// Every status line the window can show, with its placeholders filled.
QStringList statusTexts()
{
    QStringList texts;
    const QMetaEnum situations = QMetaEnum::fromType<StatusPresenter::Situation>();
    for (int i = 0; i < situations.keyCount(); ++i) {
        const auto situation = StatusPresenter::Situation(situations.value(i));
        texts.append(StatusPresenter::present(situation)
                         .status.replace("%1", "M4")
                         .replace("%2", "2.0.3")
                         .replace("%3", "2.1.0"));
    }
    return texts;
}

} // namespace

// The main window on small screens at every scale the toolkit offers: no words cut, none over
// another or over the button, and a margin under the status line. Each row runs the window in a child
// process on an X screen of that size (the scale settings must be in place before the toolkit starts).
class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void onSmallScreens_data()
    {
        QTest::addColumn<int>("screen"); // X screen: 0 is 1280 x 720, 1 is 1366 x 768
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        const QVector<QPair<int, QString>> screens { { 0, "1280 x 720" }, { 1, "1366 x 768" } };
        for (const auto& screen : screens) {
            for (const int percent : { 100, 125, 150, 200 }) {
                const QString factor = QString::number(percent / 100.0);
                QTest::addRow("%s, QT_SCALE_FACTOR %d %%", qPrintable(screen.second), percent)
                    << screen.first << "QT_SCALE_FACTOR" << factor;
                QTest::addRow("%s, QT_SCREEN_SCALE_FACTORS %d %%", qPrintable(screen.second), percent)
                    << screen.first << "QT_SCREEN_SCALE_FACTORS" << factor;
                QTest::addRow("%s, QT_FONT_DPI %d %%", qPrintable(screen.second), percent)
                    << screen.first << "QT_FONT_DPI" << QString::number(96 * percent / 100);
            }
        }
    }

    void onSmallScreens()
    {
        QFETCH(int, screen);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        if (qEnvironmentVariableIsSet(childVariable))
            QSKIP("child run");
        const QString display = qEnvironmentVariable("LUMETRA_LAYOUT_DISPLAY");
        if (display.isEmpty())
            QSKIP("No X server with the two screens (tst_layout.sh starts one)");

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
                 "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING" })
            environment.remove(QString::fromLatin1(name));
        environment.insert(childVariable, "1");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", QStringLiteral("%1.%2").arg(display).arg(screen));
        environment.insert(variable, value);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), { "wordsInPlace" });
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains("PASS   : TestLayout::wordsInPlace("), qPrintable(output));
    }

    // In a child run: the window on its screen, with each status line in turn.
    void wordsInPlace()
    {
        if (!qEnvironmentVariableIsSet(childVariable))
            QSKIP("runs as a child of onSmallScreens");
        initEmbeddedResources();
        appSettings.gui = GuiSettings(":resources/settings_GUI.json");
        appSettings.productType = 36;
        appSettings.revisionText = "2.1.0";
        setupDefaultFont();
        const std::unique_ptr<MainWindow> window(
            createMainWindow(appSettings.gui, 36, QStringLiteral("2.1.0"), nullptr, true));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QRect framed = window->frameGeometry();
        QVERIFY2(window->screen()->availableGeometry().contains(window->geometry()),
            qPrintable(QStringLiteral("window %1,%2 %3 x %4")
                           .arg(framed.x())
                           .arg(framed.y())
                           .arg(framed.width())
                           .arg(framed.height())));

        const QImage whole = window->grab().toImage();
        const qreal ratio = whole.devicePixelRatio();
        const QRect windowPixels = whole.rect();
        const QRect buttonPixels(window->installButton()->geometry().topLeft() * ratio,
            window->installButton()->geometry().size() * ratio);

        // Each label's words fit its box (the box itself may pass the window's edge: the layout rules
        // size it from the raw markup), keep off the button and off the window's edge (where cut words
        // end), and keep at least one clear pixel from every other label's words.
        QImage owner(whole.size(), QImage::Format_Indexed8);
        owner.setColorCount(256);
        const auto checkLabel = [&](QLabel* label, int index, const QString& situation) {
            QVERIFY2(
                label->sizeHint().width() <= label->width() && label->sizeHint().height() <= label->height(),
                qPrintable(situation + label->text()));
            const QVector<QPoint> ink = inkOf(label);
            QVERIFY2(!ink.isEmpty(), qPrintable(situation + label->text()));
            const QRect bounds = boundsOf(ink);
            const bool onButton = std::any_of(
                ink.begin(), ink.end(), [&](const QPoint& point) { return buttonPixels.contains(point); });
            QVERIFY2(!onButton, qPrintable(situation + label->text()));
            QVERIFY2(
                windowPixels.adjusted(1, 1, -1, -1).contains(bounds), qPrintable(situation + label->text()));
            for (const QPoint& point : ink) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QPoint near = point + QPoint(dx, dy);
                        const int other = windowPixels.contains(near) ? owner.pixelIndex(near) : 0;
                        if (other != 0 && other != index) {
                            QFAIL(qPrintable(QStringLiteral("%1\"%2\" touches another text at (%3,%4)")
                                                 .arg(situation, label->text())
                                                 .arg(near.x())
                                                 .arg(near.y())));
                        }
                    }
                }
            }
            for (const QPoint& point : ink)
                owner.setPixel(point, uint(index));
            if (label != window->statusLabel())
                return;
            // The status line's last row keeps a margin from the bottom edge, and the line stays on
            // the light band under the button.
            const int margin = std::max(3, int(4 * window->uiScale() * ratio));
            QVERIFY2(bounds.bottom() < windowPixels.height() - margin,
                qPrintable(QStringLiteral("%1last row at %2 of %3")
                               .arg(situation)
                               .arg(bounds.bottom())
                               .arg(windowPixels.height())));
            QVERIFY2(bounds.top() >= int(470 * window->uiScale() * ratio),
                qPrintable(QStringLiteral("%1first row at %2").arg(situation).arg(bounds.top())));
        };

        owner.fill(0);
        int index = 1;
        for (QLabel* label : window->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->isVisible() && label != window->statusLabel())
                checkLabel(label, index++, QString());
            if (QTest::currentTestFailed())
                return;
        }
        const QImage others = owner;
        const QStringList texts = statusTexts();
        const QMetaEnum situations = QMetaEnum::fromType<StatusPresenter::Situation>();
        for (int i = 0; i < texts.size(); ++i) {
            // A situation whose words are made from the board's record has none of its own here.
            if (QTextDocumentFragment::fromHtml(texts[i]).toPlainText().trimmed().isEmpty())
                continue;
            window->setStatusText(texts[i]);
            owner = others;
            checkLabel(window->statusLabel(), index, QString::fromLatin1(situations.key(i)) + ": ");
            if (QTest::currentTestFailed())
                return;
        }
    }
};

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
