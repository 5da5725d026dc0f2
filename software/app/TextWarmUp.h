// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

struct GuiSettings;

// Lays out and draws the window's texts once, off screen, in the fonts its labels give them: the fonts
// are then loaded and their glyphs rendered in the toolkit's caches, which the window's first paint
// finds filled. Start-up runs it while it waits for another process. Logs nothing.
void warmUpWindowTexts(const GuiSettings& settings);
