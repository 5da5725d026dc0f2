// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppGlobals.h"
#include "app/StartUp.h"
#include "dfu/Simulator.h"
#include "dfu/ToolRunner.h"
#include "flow/SM_B.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The whole program in one process, in simulator mode with the default device (an M4 with older
// firmware): the user clicks the install button and waits for the verified result.
class TestEndToEnd : public QObject
{
    Q_OBJECT

    static bool simulate(const QString& configuration)
    {
        return QProcess::execute(
                   simulatorScriptPath(), { "--dfu-util-command", "setup_prepared_config", configuration })
            == 0;
    }

private slots:
    // Each run starts with the device unplugged and then plugged in with its older firmware, so that the
    // test also holds when it runs again in the same program.
    void init()
    {
        QVERIFY(mainWindow);
        QVERIFY(simulate("no_device"));
        QTRY_VERIFY_WITH_TIMEOUT(
            mainWindow->statusLabel()->text().contains("Looking for an M4 in boot-loader mode"), 20000);
        QVERIFY(!mainWindow->installButton()->isEnabled());
        QVERIFY(simulate("m4_old_firmware"));
    }

    void installAndVerifyFromTheWindow()
    {
        InstallButton* button = mainWindow->installButton();
        ProgressBar* bar = mainWindow->progressBar();

        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 20000);
        QVERIFY(mainWindow->statusLabel()->text().contains("Connected to an M4 with firmware version 2.0.3"));

        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->format(), QStringLiteral("Upgrading firmware"));

        QTRY_COMPARE_WITH_TIMEOUT(bar->format(), QStringLiteral("Done. Disconnect USB cable."), 40000);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!button->isEnabled());
        QVERIFY(mainWindow->statusLabel()->text().contains("Connected to an M4 with firmware version 2.1.0"));
    }
};

int main(int argc, char* argv[])
{
    QTemporaryDir simulatorState;
    qputenv("LUMETRA_SIMULATOR_STATE", simulatorState.path().toUtf8());
    qputenv("LUMETRA_SIM_REAPPEAR_MS", "300");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A USB bus with nothing on it: the simulated device is on no bus, so it must be found all the same.
    QTemporaryDir sysfs;
    QDir().mkpath(sysfs.path() + "/bus/usb/devices");
    qputenv("LUMETRA_SYSFS_ROOT", sysfs.path().toUtf8());

    int programArgc = 2;
    char programName[] = "lumetra-upgrade";
    char simulatorOption[] = "-s";
    char* programArgv[] = { programName, simulatorOption, nullptr };
    QApplication app(programArgc, programArgv);
    ToolRunner runner;
    startUp(runner);

    TestEndToEnd test;
    const int failures = QTest::qExec(&test, argc, argv);
    shutDown(failures, runner);
    return failures;
}
#include "tst_endtoend.moc"
