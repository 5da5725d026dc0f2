// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

class QApplication;
class ToolRunner;

// The whole run of the program in an application object: one copy at a time, start-up, the event
// loop, shutdown; returns the exit code. `started` runs once start-up has built everything, before the
// event loop (a test driver uses it to press buttons the way a user would, and to shorten the runner's
// time-outs: no run is under way then).
int runProgram(QApplication& application, const std::function<void(ToolRunner&)>& started = {});
