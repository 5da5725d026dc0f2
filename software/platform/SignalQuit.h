// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QCoreApplication;

// What a parent may have left behind that would break the program: SIGCHLD ignored (every tool run
// would then look like a crash) or the termination signals blocked. main() calls it first.
void resetInheritedSignalState();

// From this call on, SIGINT, SIGTERM, SIGHUP and SIGQUIT are caught and kept until
// quitOnTerminationSignals can act on them; main() calls it before anything exists that a signal would
// leave behind. Windows sends a window program no such request: there, closing the window and the
// session's end are its termination requests, and these functions do nothing.
void catchTerminationSignals();

// What a second termination request does at once, besides: the program has it end a hung query run of
// the tool (ToolRunner::abandonQueryRunOf with the runner as `context`). Called from the signal handler
// with `context`, so the action must be safe there; a null action does nothing. The previous context
// must stay valid until this call has replaced it.
void setRepeatedTerminationAction(void (*action)(void*), void* context);

// The caught signals end the event loop with 128 + the signal's number, so that the ordinary shutdown
// runs and the working directory with its firmware copy is removed. A signal caught before the call
// acts as soon as the event loop runs.
void quitOnTerminationSignals(QCoreApplication* application);

// The number of termination signals caught so far.
int terminationSignalCount();
