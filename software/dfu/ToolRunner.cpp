// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolRunner.h"

#include "DiskRoom.h"
#include "ExpectedBanner.h"
#include "ToolOutputLog.h"
#include "platform/Platform.h"
#include "platform/ProcessEnd.h"
#include "platform/SleepHold.h"
#include "platform/ToolProcess.h"
#include "platform/WorkingDir.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <optional>

namespace {

QMap<ToolCommand, ToolInvocation> makeCommandTable()
{
    const QString tool = QStringLiteral("dfu-util");
    const QStringList vendor = { QStringLiteral("-d"), QStringLiteral("0483") };
    const QString fwInfoRange = QStringLiteral("0x08000000:%1").arg(fwInfoBlockSize);
    return {
        { ToolCommand::Version, { tool, { QStringLiteral("-V") } } },
        { ToolCommand::ListDevices, { tool, vendor + QStringList { QStringLiteral("-l") } } },
        { ToolCommand::UploadOtp,
            { tool, vendor + QStringList { "-a", "2", "-s", "0x1FFF7800:512", "-U" } } },
        { ToolCommand::UploadFwInfo, { tool, vendor + QStringList { "-a", "0", "-s", fwInfoRange, "-U" } } },
        { ToolCommand::UploadFirmware, { tool, vendor + QStringList { "-a", "0" } } },
        { ToolCommand::DownloadFirmware,
            { tool, vendor + QStringList { "-a", "0", "-s", "0x08000000:leave", "-D" } } },
        { ToolCommand::SetupSimulation, { tool, {} } },
    };
}

QMap<ToolCommand, ToolInvocation> theCommandTable = makeCommandTable();
QString theToolDirectory;
bool theToolAnchored = false;
int theTimeoutMs = 30000;
// A download, or a read-back that still reports progress, is given this much more after the time-out
// before it is ended: long enough for any flash of this device, so that only a tool that hangs is ever
// stopped half way.
int theTransferGraceMs = 10 * 60 * 1000;
// The process of the query run under way, for abandonQueryRun; only one thread runs the tool at a time.
std::atomic<int> theQueryRun { 0 };
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");
// Set once the program ends: a run that only reads is then not started.
std::atomic<bool> theReadingRunsEnded { false };

bool isQuery(ToolCommand command)
{
    return command == ToolCommand::Version || command == ToolCommand::ListDevices
        || command == ToolCommand::UploadOtp || command == ToolCommand::UploadFwInfo;
}

// A run that only reads from the device leaves it as it was, so it may be ended at any moment; only a
// download (and the simulator's set-up) must run to its end.
bool onlyReads(ToolCommand command)
{
    return isQuery(command) || command == ToolCommand::UploadFirmware;
}

// A read-back that hangs is ended like a query; one that still reports progress is let run on, within
// the transfer grace, since a large image may take longer than a query's time-out to read.
bool waitWhileReporting(ToolProcess& process, const QElapsedTimer& sinceOutput, int timeoutMs, int graceMs)
{
    QElapsedTimer grace;
    grace.start();
    for (;;) {
        const qint64 silentLeft = timeoutMs - sinceOutput.elapsed();
        const qint64 graceLeft = graceMs - grace.elapsed();
        if (silentLeft <= 0 || graceLeft <= 0)
            return false;
        if (process.waitForFinished(int(qMin(silentLeft, graceLeft))))
            return true;
    }
}

// Each argument that names a file directly in `folder` becomes that file's name.
QStringList namesInFolder(const QStringList& arguments, const QString& folder)
{
    if (folder.isEmpty())
        return arguments;
    const QString prefix = QDir::cleanPath(folder) + QLatin1Char('/');
    QStringList names;
    for (const QString& argument : arguments) {
        const QString relative = argument.startsWith(prefix) ? argument.mid(prefix.size()) : QString();
        names << (!relative.isEmpty() && !relative.contains(QLatin1Char('/')) ? relative : argument);
    }
    return names;
}

// What the system is told while a transfer runs; none for a run too short to be cut by sleep.
QString sleepHoldReason(ToolCommand command)
{
    switch (command) {
    case ToolCommand::DownloadFirmware:
        return QStringLiteral("Firmware download in progress");
    case ToolCommand::UploadFirmware:
        return QStringLiteral("Firmware read-back in progress");
    default:
        return QString();
    }
}

QString decodeOutput(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

} // namespace

QMap<ToolCommand, ToolInvocation>& commandTable()
{
    return theCommandTable;
}

QString toolDirectory()
{
    return theToolAnchored ? workingDir.path() : theToolDirectory;
}

void setToolDirectory(const QString& directory)
{
    theToolDirectory = directory;
    theToolAnchored = false;
}

void anchorToolToWorkingDirectory()
{
    theToolDirectory.clear();
    theToolAnchored = true;
}

bool prepareToolRun()
{
    return !theToolAnchored || ensureWorkingDirectory();
}

void setToolTimeoutMs(int milliseconds)
{
    theTimeoutMs = milliseconds;
}

void setTransferGraceMs(int milliseconds)
{
    theTransferGraceMs = milliseconds;
}

QString expectedVersionBanner()
{
    return QString::fromUtf8(lumetraExpectedBanner);
}

ToolResult runTool(ToolCommand command, const QStringList& extraArguments)
{
    return runTool(command, extraArguments, ToolOutputCallback());
}

ToolResult runTool(ToolCommand command, const QStringList& extraArguments, const ToolOutputCallback& onOutput)
{
    const ToolInvocation row = theCommandTable.value(command);
    const QStringList arguments = row.arguments + extraArguments;
    ToolResult unavailable;
    unavailable.toolUnavailable = true;
    if (theToolAnchored) {
        // Only the tool this run unpacked, in the folder it still owns; ensureWorkingDirectory has
        // logged why when there is none.
        if (!ensureWorkingDirectory())
            return unavailable;
        for (const QString& argument : arguments) {
            if (inFormerWorkingDirectory(argument)) {
                qWarning() << "Not started: it names a file in a working directory that was given up:"
                           << argument;
                return unavailable;
            }
        }
    }
    QString program = row.program;
    const QString directory = toolDirectory();
    if (!directory.isEmpty())
        program = directory + QLatin1Char('/') + program;
    // The tool runs in its own folder and is given the files there by name alone: a full path would
    // carry the user's name, which a tool that reads its arguments in the system's 8-bit code page
    // (Windows) cannot always spell.
    const QStringList toolArguments = namesInFolder(arguments, directory);

    if (!QDir::isAbsolutePath(program)) {
        qWarning() << "Not started, no tool directory:" << program << arguments;
        return unavailable;
    }

    // Listing runs are polled continuously; announcing them would flood the log.
    if (command != ToolCommand::ListDevices)
        qInfo() << "Start " << program << arguments;

    if (onlyReads(command) && theReadingRunsEnded) {
        qInfo() << "Not started: the program is ending" << program << arguments;
        return unavailable;
    }

    // Sleep in the middle of a download leaves a half-written board, in a read-back an unfinished
    // check; the hold lasts until this run has ended, however it ends, and goes after the process.
    std::optional<SleepHold> sleepHold;
    const QString holdReason = sleepHoldReason(command);
    if (!holdReason.isEmpty())
        sleepHold.emplace(holdReason);

    ToolProcess process;
    const bool readBack = command == ToolCommand::UploadFirmware;
    QElapsedTimer sinceOutput; // the read-back's last sign of life
    sinceOutput.start();
    if (readBack) {
        process.setOutputCallback([&sinceOutput, &onOutput](const QByteArray& piece) {
            sinceOutput.restart();
            if (onOutput)
                onOutput(piece);
        });
    } else if (onOutput) {
        process.setOutputCallback(onOutput);
    }
    if (!process.start(program, toolArguments, directory)) {
        // Reported as a failure: a tool that never ran must not look like a successful run.
        qInfo() << "Failed to start" << program << arguments << "error:" << process.errorString();
        return unavailable;
    }

    if (onlyReads(command))
        theQueryRun = int(process.processId());
    QByteArray stdoutBytes;
    if (!process.waitForFinished(theTimeoutMs)) {
        stdoutBytes = process.readAllStandardOutput();
        qInfo() << "waitForFinished(): Process did not finish in time, exit status:" << process.exitStatus()
                << "and output:" << decodeOutput(stdoutBytes);
        if (isQuery(command)) {
            // A query that hangs would hold the worker, and with it the window, for ever.
            qInfo() << "The run is ended: a query that overstays its time-out has hung";
            process.kill();
        } else if (readBack) {
            qInfo() << "will wait again while it reports progress, at most" << theTransferGraceMs << "ms";
            if (!waitWhileReporting(process, sinceOutput, theTimeoutMs, theTransferGraceMs)) {
                qInfo() << "The run is ended: a read-back that reports nothing for its time-out has hung";
                process.kill();
            }
        } else {
            qInfo() << "will wait again, at most" << theTransferGraceMs << "ms";
            if (!process.waitForFinished(theTransferGraceMs)) {
                qWarning() << "The transfer has hung and is ended";
                process.kill();
            }
        }
    }
    theQueryRun = 0;
    stdoutBytes += process.readAllStandardOutput();

    ToolResult result;
    result.output = decodeOutput(stdoutBytes);
    result.errorOutput = decodeOutput(process.readAllStandardError());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.noRoom = result.exitCode != 0 && toolLackedRoom(result.errorOutput);
    if (process.exitStatus() != QProcess::NormalExit || result.exitCode != 0) {
        qInfo() << "Exit with" << result.exitCode << "from" << program << arguments
                << (result.output.isEmpty() ? "returned no output" : "returned:");
        logToolOutput(result.output);
        if (!result.errorOutput.isEmpty()) {
            qInfo() << "Standard error of" << program << "was:";
            logToolOutput(result.errorOutput);
        }
    }
    return result;
}

QStringList serialArguments(const QString& serial)
{
    if (serial.isEmpty())
        return {};
    return { QStringLiteral("-S"), serial };
}

void abandonQueryRun()
{
    endProcessAtOnce(theQueryRun);
}

void endReadingRuns()
{
    theReadingRunsEnded = true;
    abandonQueryRun();
}

bool testToolExecution()
{
    const ToolCheck check = checkToolExecution();
    return check.runs && check.asExpected;
}

ToolCheck checkToolExecution()
{
    const ToolResult result = runTool(ToolCommand::Version);
    QString output = result.output;
    if (isWindows(platformId()))
        removeCharacter(output, QLatin1Char('\r'));
    const bool matches = output == expectedVersionBanner();
    qInfo() << "Result of execution test: status was" << (result.exitCode == 0 ? "ok" : "bad")
            << "and output:" << (matches ? QStringLiteral("as expected") : output);
    ToolCheck check;
    check.runs = result.exitCode == 0;
    check.asExpected = matches;
    if (!check.runs) {
        const QString errorOutput = result.errorOutput.trimmed();
        check.failure = errorOutput.isEmpty()
            ? QStringLiteral("The embedded dfu-util did not run (exit code %1).").arg(result.exitCode)
            : QStringLiteral("The embedded dfu-util did not run (exit code %1): %2")
                  .arg(result.exitCode)
                  .arg(errorOutput);
    }
    return check;
}
