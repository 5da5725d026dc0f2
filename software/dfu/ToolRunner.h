// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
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

// What UploadFwInfo reads: the start of the flash, the first page, which holds the firmware's
// identification block.
constexpr int fwInfoBlockSize = 2048;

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
    // Nothing was started: the tool that the program unpacked is not there to run (its working
    // directory was lost and cannot be made again) or could not be started. exitCode is -1.
    bool toolUnavailable = false;
    // The run failed because the computer could not take the file it writes (full disk, quota,
    // read-only), as the tool's standard error says; not the device's fault.
    bool noRoom = false;
};

// The command table: filled before main() runs; rewritten once by the simulator set-up.
QMap<ToolCommand, ToolInvocation>& commandTable();

// Where the tool is and how long its runs may take: handed to the runner by whoever makes it.
struct ToolSettings
{
    // Directory that holds the tool; empty means the program names are started as they are. A program
    // that does not end up as an absolute path is never started: the tool is never looked for on the
    // PATH or in the current folder.
    QString directory;
    // The program's own mode: the tool is the one unpacked into the working directory (the directory
    // above is then not used), and before every run the working directory is checked
    // (ensureWorkingDirectory) and, when it was lost, made again. A run that names a file in a working
    // directory that was given up is not started.
    bool anchored = false;
    // How long a run may take: a query is then ended, and so is a read-back that has reported nothing
    // for that long; a download gets the grace below.
    int timeoutMs = 30000;
    // How long a download, or a read-back that still reports progress, may run on after the time-out
    // before it is ended: long enough for any flash of this device, so that only a tool that hangs is
    // ever stopped half way.
    int transferGraceMs = 10 * 60 * 1000;
};

// What "dfu-util -V" of the embedded tool prints.
QString expectedVersionBanner();

// The arguments that pin a run to one boot-loader ("-S" and the serial the listing gave); none for an
// empty serial. They go after every other argument, so that each command's own list stays as it is.
QStringList serialArguments(const QString& serial);

using ToolOutputCallback = std::function<void(const QByteArray&)>;

class ToolProcess;
class QElapsedTimer;

// Runs the tool, one command at a time, with its settings. The program makes one (runProgram) and
// hands it to every part that runs the tool. Its settings are changed only while no run is under way.
class ToolRunner
{
public:
    explicit ToolRunner(const ToolSettings& settings = ToolSettings());
    ToolRunner(const ToolRunner&) = delete;
    ToolRunner& operator=(const ToolRunner&) = delete;

    const ToolSettings& settings() const { return m_settings; }
    void setSettings(const ToolSettings& settings) { m_settings = settings; }

    // The folder the program is started from: the working directory when anchored.
    QString toolDirectory() const;
    // What a transfer does before it forms its paths: the working directory's check (true when not
    // anchored).
    bool prepareToolRun() const;

    // Runs one command and blocks until the tool has ended. Callable from any thread, one run at a
    // time. When a run fails, what the tool wrote to its standard error is logged after the "Exit with"
    // line.
    ToolResult runTool(ToolCommand command, const QStringList& extraArguments = {});
    // The same, and hands each piece of the tool's standard output to onOutput as it arrives (in the
    // calling thread); the result and the log lines are those of the plain run.
    ToolResult runTool(
        ToolCommand command, const QStringList& extraArguments, const ToolOutputCallback& onOutput);

    // Ends the run of a command that only reads from the device (version, listing, identification,
    // read-back) at once; a download is never interrupted. Safe to call from a signal handler.
    void abandonQueryRun();
    // The same for a signal handler's action (setRepeatedTerminationAction): `runner` is a ToolRunner.
    static void abandonQueryRunOf(void* runner);
    // The program is ending: ends a run that only reads at once, as abandonQueryRun does, and starts no
    // such run any more (a worker on its way out may be about to start one). A download is never touched.
    void endReadingRuns();

private:
    // One run as it is started: the program's path, the arguments as logged and as handed to the tool.
    struct Launch
    {
        ToolCommand command = ToolCommand::Version;
        QString program;
        QStringList arguments;
        QStringList toolArguments;
        QString directory;
    };

    // The steps of runTool, in their order.
    // Anchored: the working directory is (made) usable, and no argument names a folder given up.
    bool anchoringAllows(const QStringList& arguments) const;
    // The program's path and the arguments, from the command table and the tool directory.
    Launch formLaunch(ToolCommand command, const QStringList& arguments) const;
    // Only an absolute program, and no reading run once the program ends; announces the run.
    bool mayStart(const Launch& launch) const;
    // Starts the process; a reading run's process id is kept for abandonQueryRun.
    bool start(const Launch& launch, ToolProcess& process, QElapsedTimer& sinceOutput,
        const ToolOutputCallback& onOutput);
    // Waits within the time-out; returns what the tool wrote before it, if it overstayed.
    QByteArray waitForEnd(const Launch& launch, ToolProcess& process, const QElapsedTimer& sinceOutput);
    // A query is ended at once, a read-back while it reports nothing, a download after the grace.
    void endOverstayingRun(ToolCommand command, ToolProcess& process, const QElapsedTimer& sinceOutput) const;
    // The result, and the failure's log lines.
    ToolResult finish(const Launch& launch, ToolProcess& process, const QByteArray& outputSoFar) const;
    static void logFailure(const Launch& launch, const ToolResult& result);

    ToolSettings m_settings;
    // The process of the query run under way, for abandonQueryRun; only one thread runs the tool at a
    // time.
    std::atomic<int> m_queryRun { 0 };
    // Set once the program ends: a run that only reads is then not started.
    std::atomic<bool> m_readingRunsEnded { false };
};

struct ToolCheck
{
    bool runs = false; // the tool started and exited with 0
    bool asExpected = false; // and printed the expected banner
    QString failure; // why the tool did not run, for a person: its standard error or its exit code
};

// Runs "Version" once and compares the banner; logs the verdict.
ToolCheck checkToolExecution(ToolRunner& runner);
// True when the tool ran and printed the expected banner.
bool testToolExecution(ToolRunner& runner);
