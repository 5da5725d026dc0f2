// SPDX-License-Identifier: GPL-3.0-or-later
#include "Options.h"

#include "AppGlobals.h"
#include "dfu/Simulator.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>

void parseOptions(const QCoreApplication& application)
{
    parseOptionArguments(application.arguments());
}

void parseOptionArguments(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption useSimulator({ QStringLiteral("s"), QStringLiteral("use-simulator") },
        QStringLiteral("Use simulated device interaction."));
    const QCommandLineOption noUseSimulator({ QStringLiteral("S"), QStringLiteral("no-use-simulator") },
        QStringLiteral("Disable use of simulated device interaction."));
    const QCommandLineOption useLogWindowOption({ QStringLiteral("l"), QStringLiteral("use-log-window") },
        QStringLiteral("Enable use of log window (open it with Ctrl-l)"));
    parser.addOption(useSimulator);
    parser.addOption(noUseSimulator);
    parser.addOption(useLogWindowOption);
    parser.process(arguments);

    const bool noSimulatorSet = parser.isSet(noUseSimulator);
    const bool simulatorSet = parser.isSet(useSimulator);
    qDebug().nospace() << "Initial value of 'simulator::use'=" << simulator::use
                       << ", isSet('-s')=" << simulatorSet << ", isSet('-S')=" << noSimulatorSet;
    if (simulatorSet)
        simulator::use = true;
    if (noSimulatorSet)
        simulator::use = false;
    if (parser.isSet(useLogWindowOption))
        useLogWindow = true;
}
