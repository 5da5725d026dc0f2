// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class ToolRunner;

// Builds everything in its fixed order; returns before the event loop runs. False when the program
// cannot go on (no place for its working files); the user has been told why. `runner` makes every tool
// run (start-up's check and the worker's); it must outlive the worker, which shutDown deletes.
bool startUp(ToolRunner& runner);
// Stops the flow and the worker after the event loop has returned; returns `exitCode`.
int shutDown(int exitCode, ToolRunner& runner);
