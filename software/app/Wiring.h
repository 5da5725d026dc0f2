// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class StatusPresenter;

// Connects window, flow, worker and log window; start-up calls it once. The presenter it returns, a
// child of the main window, decides what the window says.
StatusPresenter* wireUp();

// The reactions that act on more than the window's words.
void resetMessageHandler();
void stopWorker();
void startWorker();
// R after Q or Escape: looks for the device again.
void resumePolling(StatusPresenter* presenter);
// The install button: installs where the flow takes it, after a confirmation where it goes back to an
// older version.
void requestInstall(StatusPresenter* presenter);
void toggleLogWindow();
