// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The exit code a run ended by this program carries (STATUS_CONTROL_C_EXIT), so that it reads as a
// crash, as a killed process does on Unix.
constexpr unsigned long windowsKilledExitCode = 0xC000013AUL;
