// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestPaths.h"
#include "logging/LogWindowDialog.h"
#include "resources/EmbeddedResources.h"
#include "ui/GuiSettings.h"
#include "ui/MainWindow.h"
#include "ui/ProgramIdentity.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <memory>

// The task bar groups the windows under the desktop file's entry: the file's name, the window class and
// the icon name must all be the program's one name, and both windows must carry the icon.
class TestIdentity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initEmbeddedResources();
        applyProgramIdentity();
    }

    void desktopFileMatchesTheWindowClass()
    {
        const QString path = QString::fromUtf8(lumetraSourceDir) + "/packaging/linux/lumetra-upgrade.desktop";
        QVERIFY(QFile::exists(path));
        QCOMPARE(QFileInfo(path).completeBaseName(), QGuiApplication::desktopFileName());
        // The class half of WM_CLASS is the application's name.
        QCOMPARE(QCoreApplication::applicationName(), QGuiApplication::desktopFileName());
        QSettings entry(path, QSettings::IniFormat);
        entry.beginGroup("Desktop Entry");
        QCOMPARE(entry.value("StartupWMClass").toString(), QCoreApplication::applicationName());
        QCOMPARE(entry.value("Icon").toString(), QGuiApplication::desktopFileName());
    }

    // The icon as drawn: the device's light-blue screen near the top, transparent corners.
    void bothWindowsCarryTheIcon_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("16") << 16;
        QTest::newRow("32") << 32;
        QTest::newRow("64") << 64;
        QTest::newRow("256") << 256;
    }

    void bothWindowsCarryTheIcon()
    {
        QFETCH(int, size);
        const GuiSettings settings(QStringLiteral(":resources/settings_GUI.json"));
        const std::unique_ptr<MainWindow> window(
            createMainWindow(settings, 36, QStringLiteral("2.1.0"), nullptr, false));
        LogWindowDialog log;
        for (const QWidget* shown : { static_cast<QWidget*>(window.get()), static_cast<QWidget*>(&log) }) {
            const QImage icon = shown->windowIcon().pixmap(size, size).toImage();
            QCOMPARE(icon.size(), QSize(size, size));
            QCOMPARE(icon.pixelColor(size * 32 / 64, size * 18 / 64), QColor(0x9f, 0xd8, 0xf0));
            QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        }
    }
};

QTEST_MAIN(TestIdentity)
#include "tst_identity.moc"
