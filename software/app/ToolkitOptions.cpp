// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolkitOptions.h"

#include <QLatin1String>

namespace {

enum class Value {
    None, // a switch
    Next, // the next argument, if any
    NextUnlessLast, // the next argument; as the last argument it is not the toolkit's
    Joined, // "name=value" in one argument
};

struct ToolkitOption
{
    const char* name;
    Value value;
};

// The options of the toolkit's core, GUI and widget application objects and of its X11 platform plugin
// (Qt 5.15), with the value each takes.
constexpr ToolkitOption toolkitOptions[] = {
    { "qmljsdebugger=", Value::Joined },
    { "qmljsdebugger", Value::NextUnlessLast },
    { "platformpluginpath", Value::Next },
    { "platform", Value::Next },
    { "platformtheme", Value::Next },
    { "qwindowgeometry", Value::Next },
    { "qwindowtitle", Value::Next },
    { "qwindowicon", Value::Next },
    // The X11 names of the three above; the toolkit takes them only on X11, but they are read as its
    // options everywhere: elsewhere the application object leaves them, and the reading that follows it
    // refuses them.
    { "geometry", Value::Next },
    { "title", Value::Next },
    { "icon", Value::Next },
    { "plugin", Value::Next },
    { "reverse", Value::None },
    { "session", Value::NextUnlessLast },
    { "testability", Value::None },
    { "style=", Value::Joined },
    { "style", Value::NextUnlessLast },
    { "stylesheet=", Value::Joined },
    { "stylesheet", Value::NextUnlessLast },
    { "widgetcount", Value::None },
    { "qdevel", Value::None },
    { "qdebug", Value::None },
    { "display", Value::NextUnlessLast },
    { "name", Value::NextUnlessLast },
    { "visual", Value::NextUnlessLast },
    { "nograb", Value::None },
    { "dograb", Value::None },
};

const ToolkitOption* toolkitOption(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('-')))
        return nullptr;
    const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    for (const ToolkitOption& option : toolkitOptions) {
        const QLatin1String optionName(option.name);
        const bool matches = option.value == Value::Joined ? name.startsWith(optionName) : name == optionName;
        if (matches)
            return &option;
    }
    return nullptr;
}

} // namespace

QStringList withoutToolkitOptions(const QStringList& arguments)
{
    QStringList kept = arguments.mid(0, 1);
    for (int i = 1; i < arguments.size(); ++i) {
        const ToolkitOption* const option = toolkitOption(arguments.at(i));
        const bool last = i + 1 == arguments.size();
        if (!option || (option->value == Value::NextUnlessLast && last)) {
            kept << arguments.at(i);
            continue;
        }
        if (option->value == Value::Next || option->value == Value::NextUnlessLast)
            ++i;
    }
    return kept;
}
