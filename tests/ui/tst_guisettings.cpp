// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogCapture.h"
#include "platform/WorkingDir.h"
#include "resources/EmbeddedResources.h"
#include "ui/GuiSettings.h"

#include <QTemporaryDir>
#include <QtTest>

// Checks how GuiSettings reads labels and circles from a JSON file, finds labels by id and writes
// itself as text. Most tests hand JSON bytes to parse(), which stores them in a temporary file and
// builds the settings from its path; shippedFile() reads the embedded file instead. initTestCase()
// has to run first, since it registers that embedded file and confirms the temporary directory.
// Conversion tests take their input and expected values from the matching _data() table. Where
// messages matter, a LogCapture records them during the calls under test.
class TestGuiSettings : public QObject
{
    Q_OBJECT

private:
    // Removes itself and the files in it when the test object is destroyed.
    QTemporaryDir m_dir;
    // Raised before use, so the first file is settings1.json and no parse overwrites the file of
    // an earlier one.
    int m_fileCount = 0;

    // Writes the bytes to a fresh file and parses it.
    GuiSettings parse(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("settings%1.json").arg(++m_fileCount));
        QFile file(path);
        // QFAIL returns without a value and so cannot be used in a function that returns one;
        // qFatal ends the run instead.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write test file");
        // Writes out buffered bytes before the constructor opens the same path.
        file.close();
        return GuiSettings(path);
    }

    // Wraps one array element in the smallest document that holds it. With an empty list, value(0)
    // returns a default-built LabelSpec instead of reading out of bounds.
    LabelSpec parseLabel(const QByteArray& element)
    {
        const GuiSettings settings = parse("{\"labels\": [" + element + "]}");
        return settings.labels.value(0);
    }

private slots:
    void initTestCase()
    {
        initEmbeddedResources();
        QVERIFY(m_dir.isValid());
    }

    void shippedFile()
    {
        LogCapture log;
        const GuiSettings settings(QStringLiteral(":resources/settings_GUI.json"));
        QVERIFY(settings.valid);
        QVERIFY(log.lines().isEmpty());

        // The ids are compared in file order, and labels marked as not to be created are in the
        // list too.
        QStringList ids;
        for (const LabelSpec& label : settings.labels)
            ids << label.id;
        QCOMPARE(ids,
            (QStringList { "2", "4", "5", "7a", "7b", "9", "8b2", "status_noDev", "status_devConn",
                "status_devRev", "status_devRevUnknown", "app_name", "sim_mode", "debug_mode" }));

        // Raw CR LF between the quotes stays in the text beside the escaped line feeds.
        QCOMPARE(settings.labelText("2"),
            QStringLiteral("<span style=\"font-size:20pt\">\r\n<span style=\"color:#FFFFFF; "
                           "font-weight:bold;\">Firmware upgrade</span>\n<br>\r\n<span "
                           "style=\"font-weight:bold\">%1</span>\r\n</span>"));
        QCOMPARE(settings.labelText("4"),
            QStringLiteral("<span style=\"font-size:20pt\">\r\nVersion to install:\n<br>\r\n%1</span>"));
        QCOMPARE(settings.labelText("status_noDev"),
            QStringLiteral("<span style=\"color:#000000; font-size:9pt\">\r\nThe USB cable must have a "
                           "'Type-C' plug and a 'Type A' plug.</span>"));
        QCOMPARE(settings.labelText("status_devRev"),
            QStringLiteral("<span style=\"color:#000000; font-size:9pt\">\r\nConnected to an %1 with "
                           "firmware version %2</span>"));
        QCOMPARE(settings.labelText("7b"),
            QStringLiteral("2. Hold the CENTER DIAL button\n    under the display while\n    pushing the "
                           "TEST button\n    for 1 second"));
        QCOMPARE(settings.labelText("8b2"), QStringLiteral("4. Click here to start upgrade"));

        const LabelSpec* header = settings.findLabel("2");
        QVERIFY(header);
        // The header's text contains a %1 of its own. It survives, because arg() replaces markers
        // in the template and not in the text it inserts.
        QCOMPARE(
            header->toString(), QStringLiteral("Label '2': (37,32) {} font='':-1: '%1'").arg(header->text));
        // The first 34 characters end just after the braces, which leaves font and text out of the
        // comparison.
        QCOMPARE(settings.findLabel("status_noDev")->toString().left(34),
            QStringLiteral("Label 'status_noDev': (37,483) {} "));
        // A label without a position reports -1 for both coordinates.
        QCOMPARE(settings.findLabel("status_devConn")->toString(),
            QStringLiteral("Label 'status_devConn': (-1,-1) {no-create} font='':-1: '%1'")
                .arg(settings.labelText("status_devConn")));
        QCOMPARE(settings.findLabel("sim_mode")->toString(),
            QStringLiteral("Label 'sim_mode': (480,407) {no-create} font='':-1: 'Simulator mode'"));
        // Looked up with findLabel() because an empty text from labelText() could also mean that
        // the id is missing.
        QCOMPARE(settings.findLabel("app_name")->text, QString());

        QCOMPARE(settings.circles.size(), 2);
        QCOMPARE(settings.circles[0].toString(),
            QStringLiteral("Circle 'On button': (490,258), r=15, w=15, color=#60ff4040"));
        QCOMPARE(settings.circles[1].toString(),
            QStringLiteral("Circle 'Select button': (424,258), r=13, w=13, color=#60ff4040"));
        // The text form puts alpha first (#60ff4040), while this constructor takes it last: red
        // 255, green 64, blue 64, alpha 0x60.
        QCOMPARE(settings.circles[0].color, QColor(255, 64, 64, 0x60));
    }

    void labelConversions_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("white");

        // These are the defaults for absent keys: -1 for numbers, an empty text and true for both
        // flags.
        QTest::newRow("all absent") << QByteArray("{}") << -1 << -1 << -1 << "" << true << true;
        QTest::newRow("not an object") << QByteArray("5") << -1 << -1 << -1 << "" << true << true;
        // 37.0 has no fractional part and therefore counts as a whole number.
        QTest::newRow("whole numbers") << QByteArray("{\"position\": {\"x\": 37, \"y\": 37.0}, \"size\": 20}")
                                       << 37 << 37 << 20 << "" << true << true;
        // -1 is kept for an absent key. A key that is present but unusable, like 37.5, reads as 0.
        QTest::newRow("fraction reads 0, not -1")
            << QByteArray("{\"position\": {\"x\": 37.5, \"y\": 2}}") << 0 << 2 << -1 << "" << true << true;
        QTest::newRow("number as string")
            << QByteArray("{\"position\": {\"x\": \"37\", \"y\": 2}, \"size\": \"9\"}") << 0 << 2 << 0 << ""
            << true << true;
        // Each coordinate falls back by itself: y stays -1 although the position object exists.
        QTest::newRow("only x") << QByteArray("{\"position\": {\"x\": 37}}") << 37 << -1 << -1 << "" << true
                                << true;
        // A position of the wrong type acts like an absent one, so both coordinates are -1 and not
        // 0.
        QTest::newRow("position not an object")
            << QByteArray("{\"position\": 37}") << -1 << -1 << -1 << "" << true << true;
        QTest::newRow("booleans") << QByteArray("{\"create\": false, \"white\": false}") << -1 << -1 << -1
                                  << "" << false << false;
        // A present value that is not a JSON boolean reads as false, even the string "true". Only
        // an absent key gives the default true.
        QTest::newRow("string \"false\"") << QByteArray("{\"create\": \"false\", \"white\": \"true\"}") << -1
                                          << -1 << -1 << "" << false << false;
        QTest::newRow("numbers for booleans")
            << QByteArray("{\"create\": 0, \"white\": 1}") << -1 << -1 << -1 << "" << false << false;
        QTest::newRow("text not a string")
            << QByteArray("{\"text\": 5}") << -1 << -1 << -1 << "" << true << true;
        // The compiler turns \t, \r and \n into raw control bytes in the file, which strict JSON
        // forbids inside strings, while \\n reaches the parser as an escape. Both kinds must
        // arrive in the text.
        QTest::newRow("raw tab, CR LF in text") << QByteArray("{\"text\": \"a\tb\r\nc\\nd\"}") << -1 << -1
                                                << -1 << "a\tb\r\nc\nd" << true << true;
    }

    void labelConversions()
    {
        QFETCH(QByteArray, element);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, size);
        QFETCH(QString, text);
        QFETCH(bool, create);
        QFETCH(bool, white);

        const LabelSpec label = parseLabel(element);
        QCOMPARE(label.x, x);
        QCOMPARE(label.y, y);
        QCOMPARE(label.size, size);
        QCOMPARE(label.text, text);
        QCOMPARE(label.create, create);
        QCOMPARE(label.white, white);
    }

    void circleConversions_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("textForm");
        QTest::addColumn<bool>("colorValid");

        QTest::newRow("complete") << QByteArray("{\"name\": \"n\", \"center\": {\"x\": 5, \"y\": 6}, "
                                                "\"radius\": 7, \"pen_width\": 3, \"color\": \"#80102030\"}")
                                  << "Circle 'n': (5,6), r=7, w=3, color=#80102030" << true;
        // Absent numbers of a circle read as 0, unlike those of a label, which read as -1.
        QTest::newRow("empty object")
            << QByteArray("{}") << "Circle '': (0,0), r=0, w=0, color=#ff000000" << false;
        // An element of the wrong type still yields a circle; circleConversions() expects exactly
        // one for every row.
        QTest::newRow("not an object")
            << QByteArray("\"x\"") << "Circle '': (0,0), r=0, w=0, color=#ff000000" << false;
        // Each digit of the short form is doubled and the colour is opaque: #F00 becomes
        // #ffff0000.
        QTest::newRow("#RGB") << QByteArray("{\"color\": \"#F00\"}")
                              << "Circle '': (0,0), r=0, w=0, color=#ffff0000" << true;
        QTest::newRow("colour name") << QByteArray("{\"color\": \"blue\"}")
                                     << "Circle '': (0,0), r=0, w=0, color=#ff0000ff" << true;
        // The fractional radius reads as 0, as fractions do for labels.
        QTest::newRow("not a colour") << QByteArray("{\"color\": \"reddish\", \"radius\": 2.5}")
                                      << "Circle '': (0,0), r=0, w=0, color=#ff000000" << false;
    }

    void circleConversions()
    {
        QFETCH(QByteArray, element);
        QFETCH(QString, textForm);
        QFETCH(bool, colorValid);

        const GuiSettings settings = parse("{\"circles\": [" + element + "]}");
        QCOMPARE(settings.circles.size(), 1);
        QCOMPARE(settings.circles[0].color.isValid(), colorValid);
        // For an invalid colour only the part before ", color=" is compared, so the colour text in
        // those rows is not checked.
        if (colorValid)
            QCOMPARE(settings.circles[0].toString(), textForm);
        else
            QCOMPARE(
                settings.circles[0].toString().section(", color=", 0, 0), textForm.section(", color=", 0, 0));
    }

    void noContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("empty array") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("labels: none");
        // Members of the wrong type count as empty lists, without a warning.
        QTest::newRow("arrays of other type") << QByteArray("{\"labels\": {\"id\": \"x\"}, \"circles\": 3}");
    }

    void noContent()
    {
        QFETCH(QByteArray, bytes);
        LogCapture log;
        const GuiSettings settings = parse(bytes);
        // A file that could be read gives valid settings even if its content is not JSON; valid
        // says nothing about the content.
        QVERIFY(settings.valid);
        QVERIFY(settings.labels.isEmpty());
        QVERIFY(settings.circles.isEmpty());
        QVERIFY(log.lines().isEmpty());
        // Only the heading is left, without the "Invalid" line that default-built settings print.
        QCOMPARE(settings.toString(), QStringLiteral("GUI settings:\n"));
    }

    void lookups()
    {
        // Two labels share the id "a", to show that the first one in the file wins.
        const GuiSettings settings = parse(
            "{\"labels\": [{\"id\": \"a\", \"text\": \"first\"}, {\"id\": \"a\", \"text\": \"second\"}, "
            "{\"id\": \"status_noDev\", \"text\": \"right case\"}]}");
        LogCapture log;
        QCOMPARE(settings.labelText("a"), QStringLiteral("first"));
        // The result points into the settings' own list and is not a copy, so it must not outlive
        // the settings.
        QCOMPARE(settings.findLabel("a"), &settings.labels[0]);
        QVERIFY(log.lines().isEmpty());

        // Ids are case-sensitive: "Status_noDev" does not find "status_noDev".
        QCOMPARE(settings.findLabel("Status_noDev"), nullptr);
        QCOMPARE(settings.labelText("status_devRev"), QString());
        // Each failed lookup warns once, whether made through findLabel() or labelText().
        QCOMPARE(log.lines(QtWarningMsg),
            (QStringList { "No matching label with id \"Status_noDev\" found",
                "No matching label with id \"status_devRev\" found" }));
    }

    void textForms_data()
    {
        QTest::addColumn<bool>("white");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("flags");
        // The braces name only departures from the defaults, so a label with both flags true shows
        // an empty pair.
        QTest::newRow("white, create") << true << true << "{}";
        QTest::newRow("not white") << false << true << "{not-white}";
        QTest::newRow("no create") << true << false << "{no-create}";
        QTest::newRow("neither") << false << false << "{not-white no-create}";
    }

    void textForms()
    {
        QFETCH(bool, white);
        QFETCH(bool, create);
        QFETCH(QString, flags);

        LabelSpec label;
        label.id = "id";
        label.x = 3;
        label.y = 4;
        label.size = 12;
        label.font = "Serif";
        // Markers in the text must come out unchanged, so toString() may not substitute into text
        // it has already inserted.
        label.text = "%1 and %2";
        label.white = white;
        label.create = create;
        QCOMPARE(
            label.toString(), QStringLiteral("Label 'id': (3,4) ") + flags + " font='Serif':12: '%1 and %2'");
    }

    void wholeTextForm()
    {
        GuiSettings settings;
        // Settings built without a file are invalid until a parsed object is assigned to them.
        QCOMPARE(settings.toString(), QStringLiteral("GUI settings:\n\tInvalid\n"));

        settings = parse(
            "{\"labels\": [{\"id\": \"l\"}], \"circles\": [{\"name\": \"c\", \"color\": \"#01020304\"}]}");
        // Circles are printed before labels although the JSON lists the labels first. Each entry
        // takes one line that starts with a tab.
        const QString expected = "GUI settings:\n\tCircle 'c': (0,0), r=0, w=0, color=#01020304\n"
                                 "\tLabel 'l': (-1,-1) {} font='':-1: ''\n";
        QCOMPARE(settings.toString(), expected);

        LogCapture log;
        qInfo() << settings;
        // Streaming gives one log entry with the same text as toString(), line feeds included and
        // without added quotes.
        QCOMPARE(log.lines(), QStringList { expected });
    }

    void unreadableFile()
    {
        // parse() names its files settings1.json and so on, so this path never exists.
        const QString path = m_dir.filePath("missing.json");
        try {
            GuiSettings settings(path);
            QFAIL("no error raised");
        } catch (const ReadTextFileError& error) {
            // The constructor reports an unreadable file by throwing, unlike unusable content, and
            // the message carries the full path.
            QCOMPARE(error.message(), QStringLiteral("Couldn't open file: %1").arg(path));
        }
    }
};

QTEST_MAIN(TestGuiSettings)
#include "tst_guisettings.moc"
