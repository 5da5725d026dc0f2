#pragma once

class QCoreApplication;

// Reads -s/--use-simulator, -S/--no-use-simulator and -l/--use-log-window.
// An unknown option ends the process with the parser's error and exit status 1.
void parseOptions(const QCoreApplication& application);
