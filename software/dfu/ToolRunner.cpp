#include "ToolRunner.h"

#include "ExpectedBanner.h"
#include "ToolProcess.h"
#include "app/Platform.h"
#include "app/WorkingDir.h"

#include <QDebug>

namespace {

QMap<ToolCommand, ToolInvocation> makeCommandTable()
{
    const QString tool = QStringLiteral("dfu-util");
    const QStringList vendor = {QStringLiteral("-d"), QStringLiteral("0483")};
    return {
        {ToolCommand::Version, {tool, {QStringLiteral("-V")}}},
        {ToolCommand::ListDevices, {tool, vendor + QStringList{QStringLiteral("-l")}}},
        {ToolCommand::UploadOtp,
         {tool, vendor + QStringList{"-a", "2", "-s", "0x1FFF7800:512", "-U"}}},
        {ToolCommand::UploadFwInfo,
         {tool, vendor + QStringList{"-a", "0", "-s", "0x08000000:2048", "-U"}}},
        {ToolCommand::UploadFirmware, {tool, vendor + QStringList{"-a", "0"}}},
        {ToolCommand::DownloadFirmware,
         {tool, vendor + QStringList{"-a", "0", "-s", "0x08000000:leave", "-D"}}},
        {ToolCommand::SetupSimulation, {tool, {}}},
    };
}

QMap<ToolCommand, ToolInvocation> theCommandTable = makeCommandTable();
QString theToolDirectory;
int theTimeoutMs = 30000;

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
    return theToolDirectory;
}

void setToolDirectory(const QString& directory)
{
    theToolDirectory = directory;
}

int toolTimeoutMs()
{
    return theTimeoutMs;
}

void setToolTimeoutMs(int milliseconds)
{
    theTimeoutMs = milliseconds;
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
    QString program = row.program;
    if (!theToolDirectory.isEmpty())
        program = theToolDirectory + QLatin1Char('/') + program;
    const QStringList arguments = row.arguments + extraArguments;

    // Listing runs are polled continuously; announcing them would flood the log.
    if (command != ToolCommand::ListDevices)
        qInfo() << "Start " << program << arguments;

    ToolProcess process;
    if (onOutput)
        process.setOutputCallback(onOutput);
    if (!process.start(program, arguments)) {
        // Reported as a failure: a tool that never ran must not look like a successful run.
        ToolResult result;
        result.exitCode = -1;
        qInfo() << "Failed to start" << program << arguments << "error:" << process.errorString();
        return result;
    }

    QByteArray stdoutBytes;
    if (!process.waitForFinished(theTimeoutMs)) {
        stdoutBytes = process.readAllStandardOutput();
        qInfo() << "waitForFinished(): Process did not finish in time, exit status:" << process.exitStatus()
                << "and output:" << decodeOutput(stdoutBytes);
        qInfo() << "will wait again, forever";
        process.waitForFinished(-1);
    }
    stdoutBytes += process.readAllStandardOutput();

    ToolResult result;
    result.output = decodeOutput(stdoutBytes);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (process.exitStatus() != QProcess::NormalExit || result.exitCode != 0) {
        qInfo() << "Exit with" << result.exitCode << "from" << program << arguments
                << "returned:" << result.output;
    }
    return result;
}

bool testToolExecution()
{
    const ToolResult result = runTool(ToolCommand::Version);
    QString output = result.output;
    if (isWindows(platformId()))
        removeCharacter(output, QLatin1Char('\r'));
    const bool matches = output == expectedVersionBanner();
    qInfo() << "Result of execution test: status was" << (result.exitCode == 0 ? "ok" : "bad")
            << "and output:" << (matches ? QStringLiteral("as expected") : output);
    return result.exitCode == 0 && matches;
}
