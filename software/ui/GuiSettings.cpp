// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuiSettings.h"

#include "platform/WorkingDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// The file's conversion rules: only whole numbers count, only JSON booleans count, only strings
// count; anything else reads as 0, false or empty.
int toNumber(const QJsonValue& value)
{
    // 12 and 12.0 read as 12, but 12.5 and the string "12" read as 0.
    return value.toInt(0);
}

bool toFlag(const QJsonValue& value)
{
    return value.toBool(false);
}

QString toText(const QJsonValue& value)
{
    return value.toString();
}

// Missing keys need no check here: they read as 0 or empty, which are also the defaults of
// CircleSpec.
CircleSpec readCircle(const QJsonObject& object)
{
    CircleSpec circle;
    circle.name = toText(object.value(QLatin1String("name")));
    const QJsonObject center = object.value(QLatin1String("center")).toObject();
    circle.centerX = toNumber(center.value(QLatin1String("x")));
    circle.centerY = toNumber(center.value(QLatin1String("y")));
    circle.radius = toNumber(object.value(QLatin1String("radius")));
    circle.penWidth = toNumber(object.value(QLatin1String("pen_width")));
    // An empty or unknown name leaves the colour invalid.
    circle.color = QColor(toText(object.value(QLatin1String("color"))));
    return circle;
}

// Each key is looked for first because the defaults of LabelSpec are not what a missing value
// converts to: without the check an absent size would become 0 instead of -1, and an absent
// "create" or "white" would become false instead of true. A key that is present with the wrong
// type does convert, so "size": "12" gives 0.
LabelSpec readLabel(const QJsonObject& object)
{
    LabelSpec label;
    if (object.contains(QLatin1String("id")))
        label.id = toText(object.value(QLatin1String("id")));
    if (object.contains(QLatin1String("text")))
        label.text = toText(object.value(QLatin1String("text")));
    if (object.contains(QLatin1String("position"))) {
        // A position that is not an object reads as an empty one, so x and y both stay -1.
        const QJsonObject position = object.value(QLatin1String("position")).toObject();
        if (position.contains(QLatin1String("x")))
            label.x = toNumber(position.value(QLatin1String("x")));
        if (position.contains(QLatin1String("y")))
            label.y = toNumber(position.value(QLatin1String("y")));
    }
    if (object.contains(QLatin1String("size")))
        label.size = toNumber(object.value(QLatin1String("size")));
    if (object.contains(QLatin1String("font")))
        label.font = toText(object.value(QLatin1String("font")));
    if (object.contains(QLatin1String("create")))
        label.create = toFlag(object.value(QLatin1String("create")));
    if (object.contains(QLatin1String("white")))
        label.white = toFlag(object.value(QLatin1String("white")));
    return label;
}

} // namespace

GuiSettings::GuiSettings(const QString& path)
{
    const QString text = readTextFile(path);
    // Qt's JSON reader keeps raw CR, LF and TAB inside strings as characters of the string, which
    // the shipped file relies on. Parse errors are deliberately not reported: the result is then
    // simply a document without arrays.
    const QJsonObject root = QJsonDocument::fromJson(text.toUtf8()).object();

    // A missing or mistyped "circles" gives an empty array. An element that is not an object still
    // adds an entry, made of defaults.
    const QJsonArray circleArray = root.value(QLatin1String("circles")).toArray();
    for (const QJsonValue& element : circleArray)
        circles.append(readCircle(element.toObject()));

    const QJsonArray labelArray = root.value(QLatin1String("labels")).toArray();
    for (const QJsonValue& element : labelArray)
        labels.append(readLabel(element.toObject()));

    // Reached for malformed JSON as well: valid says that the file was read, not that it held
    // entries. A default-constructed object stays false.
    valid = true;
}

// The pointer leads into the labels vector, so it must not be kept past a change to that vector or
// the life of this object.
const LabelSpec* GuiSettings::findLabel(const QString& id) const
{
    for (const LabelSpec& label : labels) {
        if (label.id == id)
            return &label;
    }
    qWarning() << "No matching label with id" << id << "found";
    return nullptr;
}

// An unknown id and a label with empty text both give an empty string; findLabel tells them apart.
QString GuiSettings::labelText(const QString& id) const
{
    const LabelSpec* label = findLabel(id);
    return label ? label->text : QString();
}

// The colour is printed with its alpha first, so half-transparent red appears as #80ff0000. All
// texts go in through one call, which keeps a "%2" inside the name from being replaced.
QString CircleSpec::toString() const
{
    return QStringLiteral("Circle '%1': (%2,%3), r=%4, w=%5, color=%6")
        .arg(name, QString::number(centerX), QString::number(centerY), QString::number(radius),
            QString::number(penWidth), color.name(QColor::HexArgb));
}

// The braces list only departures from the defaults: a plain label prints {}, one with both flags
// off prints {not-white no-create}. The separating blank is added only in that last case.
QString LabelSpec::toString() const
{
    // One multi-argument substitution, so that markers inside the text stay untouched.
    return QStringLiteral("Label '%1': (%2,%3) {%4%5%6} font='%7':%8: '%9'")
        .arg(id, QString::number(x), QString::number(y), white ? QString() : QStringLiteral("not-white"),
            (!white && !create) ? QStringLiteral(" ") : QString(),
            create ? QString() : QStringLiteral("no-create"), font, QString::number(size), text);
}

QString GuiSettings::toString() const
{
    QString result = QStringLiteral("GUI settings:\n");
    // Stops here so that an object never loaded can be told from a loaded one without entries,
    // which prints the heading alone.
    if (!valid) {
        result += QStringLiteral("\tInvalid\n");
        return result;
    }
    for (const CircleSpec& circle : circles)
        result += QLatin1Char('\t') + circle.toString() + QLatin1Char('\n');
    for (const LabelSpec& label : labels)
        result += QLatin1Char('\t') + label.toString() + QLatin1Char('\n');
    return result;
}

QDebug operator<<(QDebug debug, const CircleSpec& circle)
{
    // Puts the caller's quoting and spacing back on return; otherwise the settings changed in the
    // next line would carry over to whatever is streamed afterwards.
    const QDebugStateSaver saver(debug);
    debug.noquote().nospace() << circle.toString();
    return debug;
}

QDebug operator<<(QDebug debug, const LabelSpec& label)
{
    const QDebugStateSaver saver(debug);
    debug.noquote().nospace() << label.toString();
    return debug;
}

QDebug operator<<(QDebug debug, const GuiSettings& settings)
{
    const QDebugStateSaver saver(debug);
    // Without noquote the line breaks and tabs of the listing would be printed as escape
    // sequences.
    debug.noquote().nospace() << settings.toString();
    return debug;
}
