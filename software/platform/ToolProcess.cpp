// SPDX-License-Identifier: GPL-3.0-or-later
// What a tool run does alike on every system; the system's own part is in posix/ and windows/.
#include "platform/ToolProcess.h"

#include <QDeadlineTimer>

ToolProcess::ToolProcess() = default;

ToolProcess::~ToolProcess()
{
    // No output is read here: the callback may already hear a caller that is gone.
    if (running())
        abandon();
    closeHandles();
}

void ToolProcess::setOutputCallback(std::function<void(const QByteArray&)> callback)
{
    m_onOutput = std::move(callback);
}

bool ToolProcess::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    const int error = spawn(program, arguments, workingDirectory);
    if (error == 0)
        return true;
    m_error = QStringLiteral("Process failed to start: %1").arg(qt_error_string(error));
    return false;
}

bool ToolProcess::waitForFinished(int msecs)
{
    if (m_finished)
        return true;
    if (m_pid <= 0)
        return false;
    const QDeadlineTimer deadline
        = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    for (;;) {
        const bool ended = awaitEnd(deadline);
        drainOutput();
        if (ended)
            break;
        if (deadline.hasExpired())
            return false;
    }
    // What the tool wrote before it ended is read above; a descendant that keeps the pipes open is not
    // waited for.
    closeHandles();
    return true;
}

QByteArray ToolProcess::readAllStandardOutput()
{
    drainOutput();
    QByteArray bytes;
    bytes.swap(m_output);
    return bytes;
}

QByteArray ToolProcess::readAllStandardError()
{
    drainOutput();
    QByteArray bytes;
    bytes.swap(m_errorOutput);
    return bytes;
}

qint64 ToolProcess::processId() const
{
    return running() ? m_pid : 0;
}

void ToolProcess::kill()
{
    if (!running())
        return;
    terminate();
    waitForFinished(-1);
}

QProcess::ExitStatus ToolProcess::exitStatus() const
{
    return m_exitStatus;
}

int ToolProcess::exitCode() const
{
    return m_exitCode;
}

QString ToolProcess::errorString() const
{
    return m_error;
}

void ToolProcess::recordEnd(QProcess::ExitStatus status, int code)
{
    m_finished = true;
    m_exitStatus = status;
    m_exitCode = code;
}

void ToolProcess::drainOutput()
{
    drainPipe(m_stdout, m_output, true);
    drainPipe(m_stderr, m_errorOutput, false);
}

void ToolProcess::drainPipe(Handle& pipe, QByteArray& into, bool heard)
{
    char buffer[16384]; // the worker thread's stack; dfu-util prints a few hundred bytes a run
    for (;;) {
        const qint64 got = readPipe(pipe, buffer, sizeof buffer);
        if (got <= 0)
            return;
        into.append(buffer, int(got));
        if (heard && m_onOutput)
            m_onOutput(QByteArray::fromRawData(buffer, int(got)));
    }
}

void ToolProcess::closeHandles()
{
    closeHandle(m_stdout);
    closeHandle(m_stderr);
    closeHandle(m_process);
}
