// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QDeadlineTimer;

// One run of the external tool with blocking waits, for a caller without an event loop.
//
// On Unix the tool is started with posix_spawn: QProcess forks the whole GUI process for every run,
// and the polling worker runs the tool twice a second, so the page-table copy and the copy-on-write
// faults that follow cost more than the tool itself. On Windows CreateProcessW does, never a shell.
//
// The child gets the caller's environment and, unless start() names one, its working directory; its
// standard output and its standard error are read separately, its standard input is the null device
// (the tool is never given input).
//
// What both systems share (the buffers, the results, the waiting loop) is in ToolProcess.cpp; the
// system's own part (spawning, waiting on its handles, reading a pipe, ending and reaping the child) in
// posix/ToolProcessPosix.cpp and windows/ToolProcessWindows.cpp.
class ToolProcess
{
public:
    ToolProcess();
    ~ToolProcess(); // kills and reaps a run that is still going
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Hears each piece of standard output as it arrives, in the thread that waits; the pieces still
    // make up readAllStandardOutput().
    void setOutputCallback(std::function<void(const QByteArray&)> callback);

    // False when the program could not be started; errorString() then says why. A non-empty
    // workingDirectory is the child's current directory.
    bool start(const QString& program, const QStringList& arguments, const QString& workingDirectory = {});
    // False when the run has not ended within msecs (-1: no limit); the run goes on.
    bool waitForFinished(int msecs);
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    // The tool's process id while it runs, else 0.
    qint64 processId() const;
    // Ends a run that overstayed its time (with its own children) and waits for it.
    void kill();

    // NormalExit while the run is going, as QProcess reports it.
    QProcess::ExitStatus exitStatus() const;
    int exitCode() const;
    QString errorString() const;

private:
    // Tests only: reaches m_lookEveryFewMs.
    friend class ToolProcessTestHook;

    // A handle of the system, held as a plain value: a file descriptor on Unix, a HANDLE on Windows.
    using Handle = qintptr;
    static constexpr Handle noHandle = -1;

    // The system's own part, one definition in each platform file.
    // 0 once the child runs (m_pid and the handles set), else the system's error number.
    int spawn(const QString& program, const QStringList& arguments, const QString& workingDirectory);
    // Sleeps until output arrives or the child ends, never past the deadline; true once it has ended,
    // its end recorded with recordEnd().
    bool awaitEnd(const QDeadlineTimer& deadline);
    // What the pipe holds now, without blocking, up to size bytes; 0 when nothing is there or the pipe
    // has come to its end (and is then closed).
    static qint64 readPipe(Handle& pipe, char* buffer, qint64 size);
    static void closeHandle(Handle& handle);
    // kill(): tells the child (and on Unix its process group) to end; waitForFinished() reaps it.
    void terminate();
    // The destructor: ends the child at once and reaps it, its output unread.
    void abandon();

    void recordEnd(QProcess::ExitStatus status, int code);
    void drainOutput();
    void drainPipe(Handle& pipe, QByteArray& into, bool heard);
    void closeHandles();
    bool running() const { return m_pid > 0 && !m_finished; }

    std::function<void(const QByteArray&)> m_onOutput;
    qint64 m_pid = 0;
    Handle m_process = noHandle; // Unix: a pidfd, where the kernel has them; Windows: the process
    Handle m_stdout = noHandle;
    Handle m_stderr = noHandle;
    // Unix: wait without a pidfd, looking at the child every few milliseconds as on kernels before 5.3.
    // Windows always waits so: anonymous pipes cannot be waited on.
    bool m_lookEveryFewMs = false;
    bool m_finished = false;
    QByteArray m_output;
    QByteArray m_errorOutput;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
    int m_exitCode = 0;
    QString m_error;
};
