// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// Every invocation of dfu-util the program knows; the values key the command table.
enum class ToolCommand {
    Version = 0,
    ListDevices = 1,
    UploadOtp = 2,
    UploadFwInfo = 3,
    UploadFirmware = 4,
    DownloadFirmware = 5,
    SetupSimulation = 6,
};

struct ToolInvocation
{
    QString program;
    QStringList arguments;
};

struct ToolResult
{
    int exitCode = -1; // -1 when the tool did not exit normally
    QString output; // standard output up to the first NUL byte
    QString errorOutput; // standard error, read apart from the output and cut the same way
};

// The command table: filled before main() runs; rewritten once by the simulator set-up.
QMap<ToolCommand, ToolInvocation>& commandTable();

// Directory that holds the unpacked tool; empty means the program names are started as they are.
// A program that does not end up as an absolute path is never started: the tool is never looked
// for on the PATH or in the current folder.
QString toolDirectory();
void setToolDirectory(const QString& directory);

// How long a run may take: a query is then ended, a transfer gets the grace below.
void setToolTimeoutMs(int milliseconds);
// How long a download or read-back may run on after the time-out before it is ended.
void setTransferGraceMs(int milliseconds);

// What "dfu-util -V" of the embedded tool prints.
QString expectedVersionBanner();

// Runs one command and blocks until the tool has ended. Callable from any thread. When a run fails,
// what the tool wrote to its standard error is logged after the "Exit with" line.
ToolResult runTool(ToolCommand command, const QStringList& extraArguments = {});
// The same, and hands each piece of the tool's standard output to onOutput as it arrives (in the
// calling thread); the result and the log lines are those of the plain run.
using ToolOutputCallback = std::function<void(const QByteArray&)>;
ToolResult runTool(
    ToolCommand command, const QStringList& extraArguments, const ToolOutputCallback& onOutput);

// The arguments that pin a run to one boot-loader ("-S" and the serial the listing gave); none for an
// empty serial. They go after every other argument, so that each command's own list stays as it is.
QStringList serialArguments(const QString& serial);

// Ends the run of a command that only asks the device (version, listing, identification) at once;
// a download or read-back is never interrupted. Safe to call from a signal handler.
void abandonQueryRun();

struct ToolCheck
{
    bool runs = false; // the tool started and exited with 0
    bool asExpected = false; // and printed the expected banner
    QString failure; // why the tool did not run, for a person: its standard error or its exit code
};

// Runs "Version" once and compares the banner; logs the verdict.
ToolCheck checkToolExecution();
// True when the tool ran and printed the expected banner.
bool testToolExecution();
