// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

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

// Asked before a board with newer firmware is given the older embedded one; true installs. Tests set
// their own; an empty one restores the question box.
using DowngradeQuestion = std::function<bool(const QString& onBoard, const QString& embedded)>;
void setDowngradeQuestion(DowngradeQuestion question);
