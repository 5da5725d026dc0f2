// SPDX-License-Identifier: GPL-3.0-or-later
#include "Simulator.h"

#include "SimulatorConfig.h"
#include "ToolRunner.h"

#include <QDebug>
#include <utility>

namespace simulator {
bool use = false;
}

QString simulatorDirectory()
{
    static const QString directory = QString::fromUtf8(lumetraSimulatorDir);
    return directory;
}

QString simulatorScriptPath()
{
    return simulatorDirectory() + QStringLiteral("/dfu-util_simulator.sh");
}

void setUpSimulator(bool fastProgress)
{
    // Both firmware uploads use one script command; the arguments kept from each row still tell
    // them apart.
    static const std::pair<ToolCommand, const char*> names[] = {
        { ToolCommand::ListDevices, "list" },
        { ToolCommand::Version, "version" },
        { ToolCommand::UploadOtp, "upload_OTP" },
        { ToolCommand::UploadFwInfo, "upload_FW" },
        { ToolCommand::UploadFirmware, "upload_FW" },
        { ToolCommand::DownloadFirmware, "download_FW" },
        { ToolCommand::SetupSimulation, "setup_prepared_config" },
    };
    // Taken by reference: runTool reads this same table, so edits to a copy would change nothing.
    auto& table = commandTable();
    for (const auto& [command, name] : names) {
        ToolInvocation& row = table[command];
        QStringList arguments = { QStringLiteral("--dfu-util-command"), QString::fromLatin1(name) };
        if (fastProgress)
            arguments << QStringLiteral("--fast-progress");
        row.program = simulatorScriptPath();
        // The script's options go in front of the tool's own, so a listing runs with
        // --dfu-util-command list -d 0483 -l. A second call would prepend them again, so this is
        // to run once.
        row.arguments = arguments + row.arguments;
    }
}

int setUpSimulationConfig(ToolRunner& runner, const QString& configName)
{
    // setUpSimulator must have run first; until then this row still names dfu-util.
    const ToolResult result = runner.runTool(ToolCommand::SetupSimulation, { configName });
    if (result.exitCode != 0)
        qInfo() << "Failed to setup simulation config " << configName << "with code" << result.exitCode;
    return result.exitCode;
}
