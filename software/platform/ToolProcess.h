// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/types.h>
#endif

// One run of the external tool with blocking waits, for a caller without an event loop.
//
// On Unix the tool is started with posix_spawn: QProcess forks the whole GUI process for every run,
// and the polling worker runs the tool twice a second, so the page-table copy and the copy-on-write
// faults that follow cost more than the tool itself. On Windows CreateProcessW does, never a shell.
//
// The child gets the caller's environment and, unless start() names one, its working directory; its
// standard output and its standard error are read separately, its standard input is the null device
// (the tool is never given input).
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

    // Tests only: wait by looking at the child every few milliseconds, as on kernels without pidfd.
    static void setPidfdAllowedForTesting(bool allowed);

private:
    std::function<void(const QByteArray&)> m_onOutput;
#ifdef Q_OS_UNIX
    void closeDescriptors();
    bool reap(bool block);
    void drainOutput();

    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    int m_pidfd = -1;
    bool m_finished = false;
    QByteArray m_output;
    QByteArray m_errorOutput;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
    int m_exitCode = 0;
    QString m_error;
#else
    // Windows: CreateProcessW with pipes (see ToolProcessWindows.cpp).
    void drainOutput();

    void* m_process = nullptr;
    void* m_stdout = nullptr;
    void* m_stderr = nullptr;
    qint64 m_pid = 0;
    bool m_finished = false;
    QByteArray m_output;
    QByteArray m_errorOutput;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
    int m_exitCode = 0;
    QString m_error;
#endif
};
