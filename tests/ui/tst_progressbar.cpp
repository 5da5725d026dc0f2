// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestPalettes.h"
#include "dfu/ToolProgress.h"
#include "ui/ProgressBar.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QtTest>

#include <limits>

namespace {

// One frame of dfu-util's progress bar, as it redraws it in place.
QByteArray toolFrame(const QString& phase, int percent)
{
    const int filled = percent / 4;
    return QStringLiteral("\r%1\t[%2%3] %4%        %5 bytes")
        .arg(phase, QString(filled, QLatin1Char('=')), QString(25 - filled, QLatin1Char(' ')))
        .arg(percent, 3)
        .arg(percent * 1024)
        .toLatin1();
}

} // namespace

class TestProgressBar : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        ProgressBar bar;
        QCOMPARE(bar.minimum(), 0);
        QCOMPARE(bar.maximum(), 100);
        QCOMPARE(bar.durationMs(), 10000);
        QVERIFY(!bar.isRunning());
        QCOMPARE(bar.look(), ProgressBar::Look::Busy);
    }

    // Every look in every palette, empty, half and full: the text reads on each part it is drawn on,
    // the filled part shows the look's colour and the empty part the groove's, and the fill stands out
    // from the empty part as a mark must (3 : 1).
    void looksReadInEveryPalette_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<int>("look");
        QTest::addColumn<int>("value");
        const QVector<QPair<QString, ProgressBar::Look>> looks { { "busy", ProgressBar::Look::Busy },
            { "waiting", ProgressBar::Look::Waiting }, { "success", ProgressBar::Look::Success },
            { "failure", ProgressBar::Look::Failure } };
        for (const NamedPalette& named : testPalettes()) {
            for (const auto& look : looks) {
                for (const int value : { 0, 50, 100 }) {
                    QTest::addRow("%s, %s, %d %%", qPrintable(named.name), qPrintable(look.first), value)
                        << named.palette << int(look.second) << value;
                }
            }
        }
    }

    void looksReadInEveryPalette()
    {
        QFETCH(QPalette, palette);
        QFETCH(int, look);
        QFETCH(int, value);

        ProgressBar bar;
        bar.setPalette(palette);
        bar.resize(250, 40);
        bar.setLook(ProgressBar::Look(look));
        // A wide text, so that it lies over the filled and the empty part of a half bar.
        bar.setFormat(QStringLiteral("FW differs – click to retry"));
        bar.setValue(value);
        const QImage withText = bar.grab().toImage();
        bar.setTextVisible(false);
        const QImage withoutText = bar.grab().toImage();

        const ProgressBar::Colours colours = ProgressBar::colours(palette, ProgressBar::Look(look));
        const QPoint filledPart(6, 20);
        const QPoint emptyPart(243, 20);
        if (value > 0)
            QCOMPARE(withoutText.pixel(filledPart), colours.chunk.rgb());
        if (value < 100)
            QCOMPARE(withoutText.pixel(emptyPart), colours.groove.rgb());
        const double fill = measuredContrast(colours.chunk.rgb(), colours.groove.rgb());
        QVERIFY2(fill >= 3.0, qPrintable(QStringLiteral("fill against empty part %1").arg(fill)));

        // The text on each part by itself: where the fill ends, along the middle row.
        int fillEnd = 0;
        if (value > 0) {
            fillEnd = filledPart.x();
            while (fillEnd < withoutText.width() && withoutText.pixel(fillEnd, 20) == colours.chunk.rgb())
                ++fillEnd;
        }
        for (const QRect& part : { QRect(0, 0, fillEnd, withText.height()),
                 QRect(fillEnd, 0, withText.width() - fillEnd, withText.height()) }) {
            if (part.width() < 8)
                continue;
            const double contrast = textContrastOf(withText.copy(part), withoutText.copy(part));
            QVERIFY2(contrast >= 4.5,
                qPrintable(
                    QStringLiteral("x %1 to %2: %3").arg(part.left()).arg(part.right()).arg(contrast)));
        }
    }

    // A look is told by its colours as well as by its words: no two looks share a fill or a frame.
    void looksTellApart()
    {
        const QVector<ProgressBar::Look> looks { ProgressBar::Look::Busy, ProgressBar::Look::Waiting,
            ProgressBar::Look::Success, ProgressBar::Look::Failure };
        for (const NamedPalette& named : testPalettes()) {
            for (int a = 0; a < looks.size(); ++a) {
                for (int b = a + 1; b < looks.size(); ++b) {
                    const ProgressBar::Colours first = ProgressBar::colours(named.palette, looks[a]);
                    const ProgressBar::Colours second = ProgressBar::colours(named.palette, looks[b]);
                    QVERIFY2(first.chunk != second.chunk && first.frame != second.frame,
                        qPrintable(QStringLiteral("%1: looks %2 and %3").arg(named.name).arg(a).arg(b)));
                }
            }
        }
    }

    // Screen readers learn what the bar shows: its words as its name, its look as its description,
    // its figure as its value.
    void screenReadersGetWhatItShows()
    {
        ProgressBar bar;
        bar.resize(250, 40);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(&bar);
        QVERIFY(accessible);

        bar.setFormat(QStringLiteral("Uploading & verifying"));
        bar.setValue(40);
        bar.repaint();
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Uploading & verifying"));
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Upgrade progress: running"));
        QCOMPARE(accessible->valueInterface()->currentValue().toInt(), 40);

        bar.setFormat(QStringLiteral("Done. Disconnect USB cable."));
        bar.setValue(100);
        bar.setLook(ProgressBar::Look::Success);
        bar.repaint();
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Done. Disconnect USB cable."));
        QCOMPARE(accessible->text(QAccessible::Description),
            QStringLiteral("Upgrade progress: finished and verified"));
        QCOMPARE(accessible->valueInterface()->currentValue().toInt(), 100);

        bar.setLook(ProgressBar::Look::Failure);
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Upgrade progress: failed"));

        // Hidden, it shows nothing: the words set last are not passed on.
        bar.setFormat(QStringLiteral("This text should not be visible!"));
        bar.hide();
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Upgrade progress"));
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Upgrade progress: not shown"));
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("This text should not be visible!"));
    }

    // Durations are only computed here; no run is waited for.
    void intervals_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<int>("interval");

        QTest::newRow("default (10 s)") << -1.0 << 10000 << 100;
        QTest::newRow("100 s") << 100.0 << 100000 << 1000;
        QTest::newRow("10 s") << 10.0 << 10000 << 100;
        QTest::newRow("5 s") << 5.0 << 5000 << 50;
        QTest::newRow("0.5 s: 50 ms floor") << 0.5 << 500 << 50;
        QTest::newRow("0 s") << 0.0 << 1 << 50;
        QTest::newRow("below 1 ms") << 0.0004 << 1 << 50;
        QTest::newRow("truncated ms") << 2.0009 << 2000 << 50;
        QTest::newRow("NaN keeps") << std::numeric_limits<double>::quiet_NaN() << 10000 << 100;
        QTest::newRow("huge") << 1e12 << std::numeric_limits<int>::max()
                              << std::numeric_limits<int>::max() / 100;
    }

    void intervals()
    {
        QFETCH(double, duration);
        QFETCH(int, durationMs);
        QFETCH(int, interval);

        ProgressBar bar;
        bar.startAutoProgress("Working", duration);
        QCOMPARE(bar.durationMs(), durationMs);
        QCOMPARE(bar.intervalMs(), interval);
        QVERIFY(bar.isRunning());
        QVERIFY(!bar.isHidden());
        QCOMPARE(bar.value(), 0);
        QCOMPARE(bar.format(), QStringLiteral("Working"));
        QCOMPARE(bar.text(), QStringLiteral("Working"));
        bar.stopAutoProgress();
    }

    void startWithoutDurationKeepsThePreviousOne()
    {
        ProgressBar bar;
        bar.startAutoProgress("first", 0.5);
        bar.startAutoProgress("second");
        QCOMPARE(bar.durationMs(), 500);
        QCOMPARE(bar.format(), QStringLiteral("second"));
        bar.startAutoProgress("third", -3);
        QCOMPARE(bar.durationMs(), 500);
        bar.stopAutoProgress();
    }

    void runFinishesOnce_data()
    {
        QTest::addColumn<double>("duration");
        QTest::newRow("0.5 s") << 0.5;
        QTest::newRow("0 s: first tick") << 0.0;
    }

    void runFinishesOnce()
    {
        QFETCH(double, duration);

        ProgressBar bar;
        bar.hide();
        QSignalSpy finished(&bar, &ProgressBar::finished);
        QSignalSpy values(&bar, &QProgressBar::valueChanged);
        bar.startAutoProgress("Uploading & verifying", duration);
        QVERIFY(bar.isVisible());
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(bar.value(), 100);
        QVERIFY(!bar.isRunning()); // so no second finished() can follow
        QCOMPARE(bar.format(), QStringLiteral("Uploading & verifying"));

        // The value only rises during a run.
        int previous = -1;
        for (const QList<QVariant>& change : values) {
            QVERIFY(change.at(0).toInt() >= previous);
            previous = change.at(0).toInt();
        }
    }

    void restartWhileRunning()
    {
        ProgressBar bar;
        QSignalSpy finished(&bar, &ProgressBar::finished);
        bar.startAutoProgress("Upgrading firmware", 100.0);
        bar.setValue(40);
        bar.startAutoProgress("Uploading & verifying", 0.0);
        QCOMPARE(bar.value(), 0);
        QCOMPARE(bar.intervalMs(), 50);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(bar.value(), 100);
    }

    void stopEmitsNothing()
    {
        ProgressBar bar;
        QSignalSpy finished(&bar, &ProgressBar::finished);
        bar.startAutoProgress("Upgrading firmware", 0.0);
        bar.stopAutoProgress();
        QVERIFY(!bar.isRunning());
        bar.setValue(bar.maximum());
        bar.setFormat("Done. Disconnect USB cable.");
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
        QVERIFY(bar.isVisible());
        QCOMPARE(bar.text(), QStringLiteral("Done. Disconnect USB cable."));
    }

    // What the bar shows after the tool's reports, given as "time ms" (let the clock run that long; -1:
    // until the time-based run has finished), "stop" (the caller ends the run), "start" (a new run) or a
    // percentage.
    void followsTheTool_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("shown"); // the value after each step
        QTest::addColumn<bool>("follows");

        QTest::newRow("reports replace the time")
            << 100.0 << QStringList { "12", "35", "100" } << QList<int> { 12, 35, 100 } << true;
        QTest::newRow("a lower report does not take the bar back")
            << 100.0 << QStringList { "50", "30", "51" } << QList<int> { 50, 50, 51 } << true;
        QTest::newRow("out-of-range reports are clamped")
            << 100.0 << QStringList { "-5", "140" } << QList<int> { 0, 100 } << true;
        // Within one run the bar never goes back, not even for the tool's first figure.
        QTest::newRow("first report below the time-based fill")
            << 0.0 << QStringList { "time -1", "8", "60" } << QList<int> { 100, 100, 100 } << true;
        QTest::newRow("reports after the caller stopped the run are not shown")
            << 100.0 << QStringList { "40", "stop", "90" } << QList<int> { 40, 40, 40 } << true;
        QTest::newRow("a new run starts from nothing and on time again")
            << 100.0 << QStringList { "70", "start", "time 20" } << QList<int> { 70, 0, 0 } << false;
        QTest::newRow("a new run follows its own reports")
            << 100.0 << QStringList { "70", "start", "5" } << QList<int> { 70, 0, 5 } << true;
    }

    void followsTheTool()
    {
        QFETCH(double, duration);
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, shown);
        QFETCH(bool, follows);

        ProgressBar bar;
        QSignalSpy finished(&bar, &ProgressBar::finished);
        bar.startAutoProgress("Upgrading firmware", duration);
        for (int i = 0; i < steps.size(); ++i) {
            const QString& step = steps.at(i);
            if (step == QLatin1String("stop")) {
                bar.stopAutoProgress();
            } else if (step == QLatin1String("start")) {
                bar.startAutoProgress("Uploading & verifying", duration);
            } else if (step == QLatin1String("time -1")) {
                QVERIFY(finished.wait(5000));
            } else if (step.startsWith(QLatin1String("time "))) {
                QTest::qWait(step.mid(5).toInt());
            } else {
                bar.followToolProgress(step.toInt());
            }
            QCOMPARE(bar.value(), shown.at(i));
        }
        QCOMPARE(bar.followsTool(), follows);
        // Once the tool is followed, time no longer moves the bar; a new run goes on time until the
        // tool reports.
        QCOMPARE(bar.isRunning(), !follows && steps.last() != QLatin1String("stop"));
        QCOMPARE(finished.count(), steps.contains("time -1") ? 1 : 0);
        QCOMPARE(bar.format(),
            steps.contains("start") ? QStringLiteral("Uploading & verifying")
                                    : QStringLiteral("Upgrading firmware"));
    }

    // A tick before the time is up only moves the value.
    void earlyTick()
    {
        ProgressBar bar;
        QSignalSpy finished(&bar, &ProgressBar::finished);
        bar.startAutoProgress("long", 100.0);
        bar.increase();
        QVERIFY(bar.value() <= 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(bar.isRunning());
    }

    // The bar's words against the tool's own progress lines, each arriving at a given time (the clock
    // is the test's): "<ms> <phase> <percent>" is a frame that arrives then; the expected words follow
    // each. Only the percentage until the rate has settled, then about how long is left, rounded.
    void timeLeftFromTheToolsLines_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("words"); // before the first frame, then after each

        QTest::newRow("read-back: the rate settles after two seconds")
            << "Checking firmware…"
            << QStringList { "0 Upload 0", "1000 Upload 10", "2000 Upload 20", "4000 Upload 40",
                   "8000 Upload 80", "10000 Upload 100" }
            << QStringList { "Checking firmware…", "Checking firmware… – 0 %", "Checking firmware… – 10 %",
                   "Checking firmware… – 20 % – about 10 s left",
                   "Checking firmware… – 40 % – about 5 s left", "Checking firmware… – 80 % – about 5 s left",
                   "Checking firmware… – 100 %" };
        // Erase fills the first half, the write the second; minutes are told in whole minutes.
        QTest::newRow("a long download") << "Upgrading firmware"
                                         << QStringList { "0 Erase 0", "30000 Erase 50", "60000 Download 0",
                                                "90000 Download 50", "118000 Download 96" }
                                         << QStringList { "Upgrading firmware", "Upgrading firmware – 0 %",
                                                "Upgrading firmware – 25 % – about 2 min left",
                                                "Upgrading firmware – 50 % – about 1 min left",
                                                "Upgrading firmware – 75 % – about 30 s left",
                                                "Upgrading firmware – 98 % – about 5 s left" };
        QTest::newRow("a slow start: a few percent are no rate yet")
            << "Upgrading firmware" << QStringList { "0 Erase 0", "2500 Erase 4", "5000 Erase 12" }
            << QStringList { "Upgrading firmware", "Upgrading firmware – 0 %", "Upgrading firmware – 2 %",
                   "Upgrading firmware – 6 % – about 1 min left" };
        // The rate counts from the tool's first figure, not from the start of the bar.
        QTest::newRow("first figure after a pause")
            << "Checking firmware…" << QStringList { "20000 Upload 40", "21000 Upload 45", "24000 Upload 60" }
            << QStringList { "Checking firmware…", "Checking firmware… – 40 %", "Checking firmware… – 45 %",
                   "Checking firmware… – 60 % – about 10 s left" };
        // A lower figure (a new phase misread) neither lowers the bar nor brings the end nearer.
        QTest::newRow("a lower figure changes nothing")
            << "Checking firmware…" << QStringList { "0 Upload 10", "3000 Upload 40", "3500 Upload 20" }
            << QStringList { "Checking firmware…", "Checking firmware… – 10 %",
                   "Checking firmware… – 40 % – about 5 s left",
                   "Checking firmware… – 40 % – about 5 s left" };
    }

    void timeLeftFromTheToolsLines()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, frames);
        QFETCH(QStringList, words);

        qint64 now = 0;
        ProgressBar bar;
        bar.resize(250, 40);
        bar.setClock([&now] { return now; });
        bar.startAutoProgress(format, 100.0);
        QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(&bar);
        QVERIFY(accessible);
        TransferProgress progress([&bar](int percent) { bar.followToolProgress(percent); });
        // Reports only raise the tool's figure; the bar's own rule is tested with the lower figure.
        int reported = -1;
        for (int i = 0; i <= frames.size(); ++i) {
            if (i > 0) {
                const QStringList parts = frames.at(i - 1).split(QLatin1Char(' '));
                now = parts.at(0).toLongLong();
                const int percent = parts.at(2).toInt();
                if (parts.at(1) == QLatin1String("Upload") && percent < reported)
                    bar.followToolProgress(percent);
                else
                    progress.feed(toolFrame(parts.at(1), percent));
                reported = std::max(reported, percent);
            }
            QCOMPARE(bar.text(), words.at(i));
            // Screen readers get the same words.
            QCOMPARE(accessible->text(QAccessible::Name), words.at(i));
        }
        // A run that ends keeps its words, without figures: "Done." is not "100 %".
        bar.stopAutoProgress();
        bar.setFormat(QStringLiteral("Done. Disconnect USB cable."));
        QCOMPARE(bar.text(), QStringLiteral("Done. Disconnect USB cable."));
    }

    void timeLeftWording_data()
    {
        QTest::addColumn<qint64>("remainingMs");
        QTest::addColumn<QString>("words");
        QTest::newRow("nothing left is still a moment") << qint64(0) << "about 5 s left";
        QTest::newRow("7.4 s") << qint64(7400) << "about 5 s left";
        QTest::newRow("7.6 s") << qint64(7600) << "about 10 s left";
        QTest::newRow("21 s") << qint64(21000) << "about 20 s left";
        QTest::newRow("57 s") << qint64(57000) << "about 55 s left";
        QTest::newRow("58 s: a minute") << qint64(58000) << "about 1 min left";
        QTest::newRow("89 s") << qint64(89000) << "about 1 min left";
        QTest::newRow("90 s") << qint64(90000) << "about 2 min left";
        QTest::newRow("10 min") << qint64(600000) << "about 10 min left";
    }

    void timeLeftWording()
    {
        QFETCH(qint64, remainingMs);
        QFETCH(QString, words);
        QCOMPARE(TimeLeft::wording(remainingMs), words);
    }

    // A wait shows no progress it does not have: the bar looks the same all the time, tells no figure,
    // and never ends by itself, not even past the time of the run before it (how long is waited for is
    // the caller's to decide).
    void waitNeverFills_data()
    {
        QTest::addColumn<bool>("toolReported"); // the transfer before followed the tool's figures
        QTest::newRow("after the tool's figures") << true;
        QTest::newRow("after a time-based fill") << false;
    }

    void waitNeverFills()
    {
        QFETCH(bool, toolReported);
        qint64 now = 0;
        ProgressBar bar;
        bar.resize(250, 40);
        bar.setClock([&now] { return now; });
        bar.setLook(ProgressBar::Look::Waiting);
        QSignalSpy finished(&bar, &ProgressBar::finished);
        bar.startAutoProgress(QStringLiteral("Upgrading firmware"), 100.0);
        if (toolReported)
            bar.followToolProgress(100);
        bar.startWaiting(QStringLiteral("Device restarting…"));
        QVERIFY(bar.isWaiting());
        QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(&bar);
        QVERIFY(accessible);
        const QImage first = bar.grab().toImage();
        QVERIFY(!bar.isRunning());
        for (now = 0; now <= 120000; now += 15000) {
            bar.increase();
            QCOMPARE(bar.text(), QStringLiteral("Device restarting…"));
            QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Device restarting…"));
            // An empty range: the toolkit's busy bar, with no value for a screen reader to read out.
            QCOMPARE(bar.minimum(), bar.maximum());
            QCOMPARE(bar.value(), bar.minimum());
            QVERIFY2(bar.grab().toImage() == first, qPrintable(QStringLiteral("at %1 ms").arg(now)));
            QCOMPARE(finished.count(), 0);
        }
        // A late report of the transfer before is not shown on the wait.
        bar.followToolProgress(50);
        QCOMPARE(bar.text(), QStringLiteral("Device restarting…"));
        QCOMPARE(bar.value(), bar.minimum());
        QVERIFY(bar.grab().toImage() == first);

        // The next run is a bar again.
        bar.startAutoProgress(QStringLiteral("Checking firmware…"), 30.0);
        QVERIFY(!bar.isWaiting());
        QCOMPARE(bar.maximum(), 100);
        bar.followToolProgress(50);
        QCOMPARE(bar.value(), 50);
    }
};

QTEST_MAIN(TestProgressBar)
#include "tst_progressbar.moc"
