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

// Process-wide: built before main() runs and rewritten only by the simulator set-up, before any run.
QMap<ToolCommand, ToolInvocation> theCommandTable = makeCommandTable();
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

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

ToolResult unavailableResult()
{
    ToolResult unavailable;
    unavailable.toolUnavailable = true;
    return unavailable;
}

} // namespace

QMap<ToolCommand, ToolInvocation>& commandTable()
{
    return theCommandTable;
}

QString expectedVersionBanner()
{
    return QString::fromUtf8(lumetraExpectedBanner);
}

ToolRunner::ToolRunner(const ToolSettings& settings)
    : m_settings(settings)
{
}

QString ToolRunner::toolDirectory() const
{
    return m_settings.anchored ? workingDir.path() : m_settings.directory;
}

bool ToolRunner::prepareToolRun() const
{
    return !m_settings.anchored || ensureWorkingDirectory();
}

ToolResult ToolRunner::runTool(ToolCommand command, const QStringList& extraArguments)
{
    return runTool(command, extraArguments, ToolOutputCallback());
}

ToolResult ToolRunner::runTool(
    ToolCommand command, const QStringList& extraArguments, const ToolOutputCallback& onOutput)
{
    const QStringList arguments = theCommandTable.value(command).arguments + extraArguments;
    if (!anchoringAllows(arguments))
        return unavailableResult();
    // Formed after the check: a working directory made again has a new path.
    const Launch launch = formLaunch(command, arguments);
    if (!mayStart(launch))
        return unavailableResult();

    // Sleep in the middle of a download leaves a half-written board, in a read-back an unfinished
    // check; the hold lasts until this run has ended, however it ends, and goes after the process.
    std::optional<SleepHold> sleepHold;
    const QString holdReason = sleepHoldReason(command);
    if (!holdReason.isEmpty())
        sleepHold.emplace(holdReason);

    ToolProcess process;
    QElapsedTimer sinceOutput; // the read-back's last sign of life
    if (!start(launch, process, sinceOutput, onOutput))
        return unavailableResult();
    const QByteArray outputSoFar = waitForEnd(launch, process, sinceOutput);
    return finish(launch, process, outputSoFar);
}

// Only the tool this program unpacked, in the folder it still owns.
bool ToolRunner::anchoringAllows(const QStringList& arguments) const
{
    if (!m_settings.anchored)
        return true;
    // ensureWorkingDirectory has logged why when there is none.
    if (!ensureWorkingDirectory())
        return false;
    for (const QString& argument : arguments) {
        if (inFormerWorkingDirectory(argument)) {
            qWarning() << "Not started: it names a file in a working directory that was given up:"
                       << argument;
            return false;
        }
    }
    return true;
}

ToolRunner::Launch ToolRunner::formLaunch(ToolCommand command, const QStringList& arguments) const
{
    Launch launch;
    launch.command = command;
    launch.arguments = arguments;
    launch.directory = toolDirectory();
    launch.program = theCommandTable.value(command).program;
    if (!launch.directory.isEmpty())
        launch.program = launch.directory + QLatin1Char('/') + launch.program;
    // The tool runs in its own folder and is given the files there by name alone: a full path would
    // carry the user's name, which a tool that reads its arguments in the system's 8-bit code page
    // (Windows) cannot always spell.
    launch.toolArguments = namesInFolder(launch.arguments, launch.directory);
    return launch;
}

bool ToolRunner::mayStart(const Launch& launch) const
{
    if (!QDir::isAbsolutePath(launch.program)) {
        qWarning() << "Not started, no tool directory:" << launch.program << launch.arguments;
        return false;
    }
    // Listing runs are polled continuously; announcing them would flood the log.
    if (launch.command != ToolCommand::ListDevices)
        qInfo() << "Start " << launch.program << launch.arguments;
    if (onlyReads(launch.command) && m_readingRunsEnded) {
        qInfo() << "Not started: the program is ending" << launch.program << launch.arguments;
        return false;
    }
    return true;
}

bool ToolRunner::start(const Launch& launch, ToolProcess& process, QElapsedTimer& sinceOutput,
    const ToolOutputCallback& onOutput)
{
    sinceOutput.start();
    if (launch.command == ToolCommand::UploadFirmware) {
        process.setOutputCallback([&sinceOutput, &onOutput](const QByteArray& piece) {
            sinceOutput.restart();
            if (onOutput)
                onOutput(piece);
        });
    } else if (onOutput) {
        process.setOutputCallback(onOutput);
    }
    if (!process.start(launch.program, launch.toolArguments, launch.directory)) {
        // Reported as a failure: a tool that never ran must not look like a successful run.
        qInfo() << "Failed to start" << launch.program << launch.arguments
                << "error:" << process.errorString();
        return false;
    }
    if (onlyReads(launch.command))
        m_queryRun = int(process.processId());
    return true;
}

QByteArray ToolRunner::waitForEnd(
    const Launch& launch, ToolProcess& process, const QElapsedTimer& sinceOutput)
{
    QByteArray outputSoFar;
    if (!process.waitForFinished(m_settings.timeoutMs)) {
        outputSoFar = process.readAllStandardOutput();
        qInfo() << "waitForFinished(): Process did not finish in time, exit status:" << process.exitStatus()
                << "and output:" << decodeOutput(outputSoFar);
        endOverstayingRun(launch.command, process, sinceOutput);
    }
    m_queryRun = 0;
    return outputSoFar;
}

void ToolRunner::endOverstayingRun(
    ToolCommand command, ToolProcess& process, const QElapsedTimer& sinceOutput) const
{
    const int timeoutMs = m_settings.timeoutMs;
    const int graceMs = m_settings.transferGraceMs;
    if (isQuery(command)) {
        // A query that hangs would hold the worker, and with it the window, for ever.
        qInfo() << "The run is ended: a query that overstays its time-out has hung";
        process.kill();
    } else if (command == ToolCommand::UploadFirmware) {
        qInfo() << "will wait again while it reports progress, at most" << graceMs << "ms";
        if (!waitWhileReporting(process, sinceOutput, timeoutMs, graceMs)) {
            qInfo() << "The run is ended: a read-back that reports nothing for its time-out has hung";
            process.kill();
        }
    } else {
        qInfo() << "will wait again, at most" << graceMs << "ms";
        if (!process.waitForFinished(graceMs)) {
            qWarning() << "The transfer has hung and is ended";
            process.kill();
        }
    }
}

ToolResult ToolRunner::finish(const Launch& launch, ToolProcess& process, const QByteArray& outputSoFar) const
{
    ToolResult result;
    result.output = decodeOutput(outputSoFar + process.readAllStandardOutput());
    result.errorOutput = decodeOutput(process.readAllStandardError());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.noRoom = result.exitCode != 0 && toolLackedRoom(result.errorOutput);
    if (process.exitStatus() != QProcess::NormalExit && onlyReads(launch.command) && m_readingRunsEnded) {
        // Ended by this program on its way out: no failure of the tool or the device.
        qInfo() << "Ended as the program ends:" << launch.program << launch.arguments;
    } else if (process.exitStatus() != QProcess::NormalExit || result.exitCode != 0) {
        logFailure(launch, result);
    }
    return result;
}

void ToolRunner::logFailure(const Launch& launch, const ToolResult& result)
{
    qInfo() << "Exit with" << result.exitCode << "from" << launch.program << launch.arguments
            << (result.output.isEmpty() ? "returned no output" : "returned:");
    logToolOutput(result.output);
    if (!result.errorOutput.isEmpty()) {
        qInfo() << "Standard error of" << launch.program << "was:";
        logToolOutput(result.errorOutput);
    }
}

QStringList serialArguments(const QString& serial)
{
    if (serial.isEmpty())
        return {};
    return { QStringLiteral("-S"), serial };
}

void ToolRunner::abandonQueryRun()
{
    endProcessAtOnce(m_queryRun);
}

void ToolRunner::abandonQueryRunOf(void* runner)
{
    static_cast<ToolRunner*>(runner)->abandonQueryRun();
}

void ToolRunner::endReadingRuns()
{
    m_readingRunsEnded = true;
    abandonQueryRun();
}

bool testToolExecution(ToolRunner& runner)
{
    const ToolCheck check = checkToolExecution(runner);
    return check.runs && check.asExpected;
}

ToolCheck checkToolExecution(ToolRunner& runner)
{
    const ToolResult result = runner.runTool(ToolCommand::Version);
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
