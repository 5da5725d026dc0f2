#pragma once

// Builds everything in its fixed order; returns before the event loop runs.
void startUp();
// Stops the flow and the worker after the event loop has returned; returns `exitCode`.
int shutDown(int exitCode);
