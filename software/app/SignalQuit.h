#pragma once

class QCoreApplication;

// SIGINT and SIGTERM quit the event loop, so that the ordinary shutdown runs and the working
// directory with its firmware copy is removed.
void quitOnTerminationSignals(QCoreApplication* application);
