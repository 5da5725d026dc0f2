// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Builds everything in its fixed order; returns before the event loop runs. False when the program
// cannot go on (no place for its working files); the user has been told why.
bool startUp();
// Stops the flow and the worker after the event loop has returned; returns `exitCode`.
int shutDown(int exitCode);
