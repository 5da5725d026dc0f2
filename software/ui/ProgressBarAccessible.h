// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class ProgressBar;

// Screen readers read the bar's words as they are when asked, figures and time left included, so that
// these need no change event of their own; the bar sends one only when its words or its look change.
// Called by each bar as it is made.
void useProgressBarAccessible(ProgressBar* bar);
