// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

class StatusPresenter;
class ToolRunner;

// The firmware files that the worker is given.
struct WorkerFiles
{
    QString firmware; // the image to install
    QByteArray firmwareSha256; // what the image must hash to before it is written
    QString upload; // where a read-back goes
};

// Builds everything in its fixed order; returns before the event loop runs. False when the program
// cannot go on (no place for its working files); the user has been told why. `runner` makes every tool
// run (start-up's check and the worker's); it must outlive the worker, which shutDown deletes.
bool startUp(ToolRunner& runner);
// The window, the worker (polling with the program's pauses, and behind the USB bus watcher where
// `watchBus`) and the flow, made and wired as start-up makes them; the flow is not started. Tests that run
// the whole program in one process build it with this too.
StatusPresenter* makeWindowWorkerAndFlow(ToolRunner& runner, const WorkerFiles& files, bool watchBus);
// Stops the flow and the worker after the event loop has returned; returns `exitCode`.
int shutDown(int exitCode, ToolRunner& runner);
