// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;

// Connects window, flow, worker and log window; start-up calls it once.
void wireUp(QCoreApplication* application);

// The reactions; each reads the process-wide objects.
void resetMessageHandler();
void stopWorker();
void startWorker();
void showDeviceConnected();
void showDeviceRevision();
void showNoDevice();
void showUpgrading();
void showVerifying();
void showFinishingUpgrade();
void showUpgradeFinished();
void showFwMatches();
void showFwDiffers();
void showInvalidProduct();
void showListingStatus(int status);
void showDownloadResult(int exitCode);
void showPollingStopped();
void resumePolling();
// The unpacked tool cannot run at all: no device can be found, whatever the user does with the cable.
void showToolCannotRun();
void toggleLogWindow();
