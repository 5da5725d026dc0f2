// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "EmulatorState.h"
#include "Scenario.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class MainWindow;
class StatusPresenter;

// Plays a scenario's steps inside the running program: each step waits for its trigger (the window's
// situation, the worker's transfers, quiet), then for its delay, and then acts as the user or the world
// would. Every act and every situation is logged as a "Campaign:" line with the time in epoch
// milliseconds, which the runner reads to judge the run.
class StepPlayer : public QObject
{
    Q_OBJECT

public:
    StepPlayer(const QList<campaign::Step>& steps, const QString& emulatorDirectory,
        const QString& tempFolder, MainWindow* window, StatusPresenter* presenter);

    void start();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arm(int index);
    void check();
    bool triggerHolds(const QString& trigger) const;
    void fire(bool seen);
    void act(const campaign::Step& step);
    void pressKey(int key);
    void changeFaults(const QString& device, const QString& removedName);
    void makeBusEntryUnreadable(const QString& device, bool asDirectory);
    void fillTempFolder();
    void situationChanged();

    QList<campaign::Step> m_steps;
    EmulatorState m_emulator;
    QString m_tempFolder;
    MainWindow* m_window;
    StatusPresenter* m_presenter;

    int m_current = -1;
    bool m_waitingForDelay = false;
    QElapsedTimer m_armed;
    QElapsedTimer m_sinceChange;
    QTimer m_poll;

    QString m_situation;
    bool m_identifying = false;
    bool m_identifiedSinceArmed = false;
    QString m_transfer; // "download", "readback" or empty
    int m_progress = 0;
    int m_progressSinceArmed = -1; // the highest figure of a transfer that ran since the step was armed
    QString m_transferSinceArmed;
};
