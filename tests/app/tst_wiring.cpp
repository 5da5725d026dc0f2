#include "LogCapture.h"
#include "app/AppGlobals.h"
#include "app/Wiring.h"
#include "flow/SM_B.h"
#include "logging/LogWindow.h"
#include "logging/LogWindowDialog.h"
#include "resources/EmbeddedResources.h"
#include "ui/InstallButton.h"
#include "ui/MainWindow.h"
#include "ui/ProgressBar.h"
#include "worker/SM_A.h"

#include <QLabel>
#include <QState>
#include <QtTest>

namespace {

// A worker that is never started: the test sets its device record and emits its signals.
class StandInWorker : public SM_A
{
public:
    StandInWorker()
        : SM_A("firmware.dfu", "firmware.bin", "uploaded_FW.bin")
    {
    }
    using SM_A::storeDeviceInfo;
};

DeviceInfo device(quint8 type, const QString& revision, bool blank = false)
{
    DeviceInfo info;
    info.valid = true;
    info.OTP.blank = blank;
    info.OTP.valid = !blank;
    info.OTP.product.type = blank ? 0 : type;
    info.device_type = blank ? 0 : type;
    info.FW_revision = revision;
    return info;
}

const QString noDevice = "The USB cable must have a 'Type-C' plug and a 'Type A' plug.";
const QString hiddenFormat = "This text should not be visible!";

} // namespace

Q_DECLARE_METATYPE(DeviceInfo)

class TestWiring : public QObject
{
    Q_OBJECT

private:
    StandInWorker* m_worker = nullptr;

    QState* state(const char* prefix) const
    {
        for (QState* s : sm_B->findChildren<QState*>()) {
            if (s->objectName().startsWith(QLatin1String(prefix)))
                return s;
        }
        return nullptr;
    }

    bool inState(const char* prefix) const { return sm_B->configuration().contains(state(prefix)); }
    QString status() const { return mainWindow->statusLabel()->text(); }
    bool buttonEnabled() const { return mainWindow->installButton()->isEnabled(); }
    ProgressBar* bar() const { return mainWindow->progressBar(); }

    void connectDevice(const DeviceInfo& info)
    {
        m_worker->storeDeviceInfo(info);
        emit m_worker->sig_DevConn();
    }

private slots:
    void initTestCase()
    {
        initEmbeddedResources();
        appSettings.gui = GuiSettings(":resources/settings_GUI.json");
        appSettings.productType = 36;
        appSettings.revisionText = "2.1.0";
        mainWindow = createMainWindow(appSettings.gui, 36, "2.1.0", nullptr, false);
        logWindow = new LogWindow();
        m_worker = new StandInWorker();
        sm_A = m_worker;
        sm_B = new SM_B(sm_A, 36, "2.1.0");
        wireUp(qApp);
        sm_B->start();
        QTRY_VERIFY(inState("B1"));
    }

    void cleanupTestCase()
    {
        delete sm_B;
        delete sm_A;
        delete mainWindow.data();
        delete logWindow.data();
    }

    // Every test starts and ends with no device connected.
    void init()
    {
        QVERIFY(inState("B1"));
        QVERIFY(status().contains(noDevice));
        QVERIFY(!buttonEnabled());
        QVERIFY(bar()->isHidden());
    }

    void cleanup()
    {
        if (inState("B4"))
            emit m_worker->sig_FwUploadedDiffers();
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        QCOMPARE(bar()->format(), hiddenFormat);
    }

    void deviceJudged_data()
    {
        QTest::addColumn<DeviceInfo>("info");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("button");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<bool>("barVisible");

        QTest::newRow("other revision") << device(36, "2.0.3") << QByteArray("B2") << true
                                        << "Connected to an M4 with firmware version 2.0.3</span>" << false;
        QTest::newRow("no revision") << device(36, "") << QByteArray("B2") << true
                                     << "Connected to an M4 with unknown firmware version.</span>" << false;
        QTest::newRow("revision with a place marker")
            << device(36, "%1-beta") << QByteArray("B2") << true
            << "Connected to an M4 with firmware version %1-beta</span>" << false;
        QTest::newRow("another product") << device(43, "9.9") << QByteArray("B8") << false
                                         << "Connected to an R7.</span>" << false;
        QTest::newRow("blank OTP") << device(0, "", true) << QByteArray("B9") << false
                                   << "Connected to an N/A with unknown firmware version.</span>" << false;
        QTest::newRow("already at the desired revision")
            << device(36, "2.1.0") << QByteArray("B4") << false << "Connected to an M4.</span>" << true;
    }

    void deviceJudged()
    {
        QFETCH(DeviceInfo, info);
        QFETCH(QByteArray, state);
        QFETCH(bool, button);
        QFETCH(QString, statusText);
        QFETCH(bool, barVisible);

        connectDevice(info);
        QTRY_VERIFY(inState(state.constData()));
        QCOMPARE(buttonEnabled(), button);
        QVERIFY2(status().endsWith(statusText), qPrintable(status()));
        QCOMPARE(bar()->isVisible(), barVisible);
        if (barVisible)
            QCOMPARE(bar()->format(), QStringLiteral("Uploading & verifying"));
    }

    void wholeUpgrade()
    {
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));

        QTest::mouseClick(mainWindow->installButton(), Qt::LeftButton);
        QTRY_VERIFY(inState("B3"));
        QCOMPARE(sm_A->pendingCommand(), int(Download));
        QVERIFY(bar()->isVisible());
        QCOMPARE(bar()->format(), QStringLiteral("Upgrading firmware"));

        // The worker restarts after the download and finds the device again.
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        QVERIFY(!buttonEnabled());
        QVERIFY(bar()->isHidden());
        QVERIFY(status().contains(noDevice));

        connectDevice(device(36, "2.1.0"));
        QTRY_VERIFY(inState("B4"));
        QCOMPARE(sm_A->pendingCommand(), int(UploadAndVerify));
        QVERIFY(bar()->isVisible());

        emit m_worker->sig_FwUploadedMatches();
        QTRY_VERIFY(inState("B6"));
        QCOMPARE(bar()->format(), QStringLiteral("Done. Disconnect USB cable."));
        QCOMPARE(bar()->value(), bar()->maximum());
        QVERIFY(bar()->isVisible());
        QVERIFY(!buttonEnabled());
        QVERIFY(status().endsWith("Connected to an M4 with firmware version 2.1.0</span>"));
    }

    void verificationDiffers()
    {
        connectDevice(device(36, "2.1.0"));
        QTRY_VERIFY(inState("B4"));
        emit m_worker->sig_FwUploadedDiffers();
        QTRY_VERIFY(inState("B7"));
        QVERIFY(buttonEnabled());
        QVERIFY(bar()->isHidden());
        QCOMPARE(bar()->format(), QStringLiteral("FW differs"));
        QCOMPARE(bar()->value(), bar()->minimum());
        QVERIFY(status().endsWith("Connected to an M4 with firmware version 2.1.0</span>"));
    }

    void deviceLostDuringDownloadHidesTheRunningBar()
    {
        connectDevice(device(36, "2.0.3"));
        QTRY_VERIFY(inState("B2"));
        sm_B->do_download();
        QTRY_VERIFY(bar()->isVisible());
        emit m_worker->sig_NoDevConn();
        QTRY_VERIFY(inState("B1"));
        QVERIFY(bar()->isHidden());
        QCOMPARE(bar()->format(), hiddenFormat);
    }

    void ctrlLTogglesTheLogWindowBesideTheMainWindow()
    {
        QDialog* dialog = logWindow->dialog();
        QVERIFY(!dialog->isVisible());
        toggleLogWindow();
        QVERIFY(dialog->isVisible());
        const QRect main = mainWindow->geometry();
        QCOMPARE(dialog->geometry().left(), main.x() + main.width() - 1);
        QCOMPARE(dialog->geometry().top(), main.top());
        toggleLogWindow();
        QVERIFY(!dialog->isVisible());
    }

    // Runs last: it closes the main window.
    // A tool that cannot run is no matter of the cable: the window must not send the user there.
    void toolThatCannotRunIsNamed()
    {
        showToolCannotRun();
        QVERIFY2(status().contains("The upgrade tool cannot run on this computer"), qPrintable(status()));
        QVERIFY(!status().contains(noDevice));
        QVERIFY(!buttonEnabled());
        QVERIFY(bar()->isHidden());
        showNoDevice();
    }

    void closingTheMainWindowEndsTheProgramWhileTheLogWindowIsOpen()
    {
        toggleLogWindow();
        QVERIFY(logWindow->dialog()->isVisible());
        QVERIFY(mainWindow->close());
        // The application quits when no visible top-level window that keeps it running is left
        // (checked here by that rule: the event loop that would quit does not run in this test).
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QVERIFY2(!(window->isVisible() && window->testAttribute(Qt::WA_QuitOnClose)),
                     qPrintable(window->metaObject()->className()));
        }
        toggleLogWindow();
    }
};

QTEST_MAIN(TestWiring)
#include "tst_wiring.moc"
