// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The message of a second start (see SingleInstance): on standard error and in a short message box;
// returns the exit code.
int reportAlreadyRunning();
