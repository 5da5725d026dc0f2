// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "resources/EmbeddedResources.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QProcess>
#include <QtTest>

// Checks how the embedded fonts are registered and made the default, what is logged when a font
// cannot be loaded, and how the label font factor is computed. Registered fonts and the default
// font belong to the whole process, so the case without font files runs in a child process of this
// same executable. An environment variable marks the child, and both runs pass through
// initTestCase(), which adds or removes the resources accordingly.
class TestFonts : public QObject
{
    Q_OBJECT

private:
    // Without the embedded files (a child run of this executable) neither font can be registered.
    bool withoutResources() const { return qEnvironmentVariableIsSet("LUMETRA_TST_NO_RESOURCES"); }

private slots:
    void initTestCase()
    {
        if (!withoutResources()) {
            initEmbeddedResources();
        } else {
            // Linking the resource library registers the files already; take them away again.
            Q_CLEANUP_RESOURCE(resources);
            // Makes sure the child really lacks the files; otherwise its branch of
            // missingFontFiles() would test an ordinary load.
            QVERIFY(!QFile::exists(regularFontPath));
        }
    }

    void defaultFont()
    {
        if (withoutResources())
            QSKIP("child run without resources");
        // Taken before the call, to show that the weight is carried over from the earlier font.
        const QFont before = QApplication::font();
        LogCapture log;
        setupDefaultFont();
        QVERIFY(!regularFontFamily.isEmpty());
        QCOMPARE(QApplication::font().family(), regularFontFamily);
        QCOMPARE(QApplication::font().pointSize(), 11);
        QCOMPARE(QApplication::font().weight(), before.weight());
        QCOMPARE(QApplication::font().italic(), false);
        const QString infoLine = QStringLiteral("Load/set default font: \"%1\"").arg(regularFontFamily);
        // Compares the whole log, so a warning or a second message would fail here too.
        QCOMPARE(log.lines(), QStringList { infoLine });
        // Both files are registered: the bold face of the family is available.
        QVERIFY(QFontDatabase().styles(regularFontFamily).count() >= 2);

        // A second call registers nothing again and sets the same font again.
        const int familiesBefore = QFontDatabase().families().count();
        // Leaves only the second call's output for the next comparison.
        log.clear();
        setupDefaultFont();
        QCOMPARE(log.lines(), QStringList { infoLine });
        QCOMPARE(QFontDatabase().families().count(), familiesBefore);
        QCOMPARE(loadEmbeddedFonts(), regularFontFamily);
    }

    void unloadableFont_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << ":resources/none.otf";
        QTest::newRow("a resource that is no font") << ":resources/settings_GUI.json";
    }

    void unloadableFont()
    {
        QFETCH(QString, path);
        LogCapture log;
        QCOMPARE(loadApplicationFont(path), QString());
        // The match is exact, with two spaces before the quoted path.
        QCOMPARE(log.lines(QtWarningMsg), QStringList { "Unable to load font from  \"" + path + "\"" });
    }

    void missingFontFiles()
    {
        if (withoutResources()) {
            // The child's part: report and go on with the toolkit's font.
            const QFont before = QApplication::font();
            LogCapture log;
            setupDefaultFont();
            QCOMPARE(regularFontFamily, QString());
            QCOMPARE(QApplication::font(), before);
            // The order matters: the bold file is still tried after the regular one has failed,
            // and the summary comes last.
            QCOMPARE(log.lines(QtWarningMsg),
                (QStringList { "Unable to load font from  \":resources/LumetraSans-Regular.otf\"",
                    "Unable to load font from  \":resources/LumetraSans-Bold.otf\"",
                    "Unable to load/set the Lumetra font as default" }));
            QVERIFY(log.lines(QtInfoMsg).isEmpty());
            return;
        }
        QProcess child;
        // A process environment set on QProcess replaces the inherited one, so the child starts
        // from a copy to keep settings such as the platform plugin.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LUMETRA_TST_NO_RESOURCES", "1");
        child.setProcessEnvironment(environment);
        // Brings the child's error output into readAll(), so a failure here shows the child's own
        // messages.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList { "missingFontFiles" });
        QVERIFY(child.waitForFinished(30000));
        // The exit code means something only after a normal exit, so both are checked. A QtTest
        // program returns 0 when no test failed.
        QVERIFY2(
            child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
    }

    void labelFontFactor_data()
    {
        QTest::addColumn<double>("physicalDpi");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<double>("factor");
        QTest::addColumn<int>("pixelsForSize20");

        QTest::newRow("110 dpi") << 110.0 << false << 1.0 << 20;
        QTest::newRow("110 dpi, Windows") << 110.0 << true << 1.3 << 26;
        // The factor is the resolution divided by 110, times 1.3 on Windows: 96 / 110 * 1.3 is
        // about 1.135, and 20 times that is 22.7.
        QTest::newRow("96 dpi, Windows") << 96.0 << true << 96.0 / 110.0 * 1.3 << 22;
        QTest::newRow("96 dpi") << 96.0 << false << 96.0 / 110.0 << 17;
    }

    void labelFontFactor()
    {
        QFETCH(double, physicalDpi);
        QFETCH(bool, windows);
        QFETCH(double, factor);
        QFETCH(int, pixelsForSize20);

        const double computed = computeLabelFontFactor(physicalDpi, windows);
        QCOMPARE(computed, factor);
        // The conversion truncates: 22.7 becomes 22, where rounding would give 23.
        QCOMPARE(int(20 * computed), pixelsForSize20);
    }
};

QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
