// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace simulator {
extern bool use; // run against the simulator script instead of the real tool
}

// Directory of dfu-util_simulator.sh, fixed at build time.
QString simulatorDirectory();
QString simulatorScriptPath();

// Rewrites every row of the command table so that it starts the simulator script.
void setUpSimulator(bool fastProgress);

// Asks the script to install one of its prepared configurations; returns the exit code.
class ToolRunner;
int setUpSimulationConfig(ToolRunner& runner, const QString& configName);
