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
};

// The command table: filled before main() runs; rewritten once by the simulator set-up.
QMap<ToolCommand, ToolInvocation>& commandTable();

// Directory that holds the unpacked tool; empty means the program names are started as they are.
QString toolDirectory();
void setToolDirectory(const QString& directory);

// How long a run may take before the time-out lines are logged; the wait then goes on.
int toolTimeoutMs();
void setToolTimeoutMs(int milliseconds);

// What "dfu-util -V" of the embedded tool prints.
QString expectedVersionBanner();

// Runs one command and blocks until the tool has ended. Callable from any thread.
ToolResult runTool(ToolCommand command, const QStringList& extraArguments = {});
// The same, and hands each piece of the tool's standard output to onOutput as it arrives (in the
// calling thread); the result and the log lines are those of the plain run.
using ToolOutputCallback = std::function<void(const QByteArray&)>;
ToolResult runTool(
    ToolCommand command, const QStringList& extraArguments, const ToolOutputCallback& onOutput);

// Runs "Version" once and compares the banner; the verdict only shows in the log.
bool testToolExecution();
