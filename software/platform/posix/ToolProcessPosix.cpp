// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ToolProcess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
std::atomic<bool> pidfdAllowed { true };
} // namespace

void ToolProcess::setPidfdAllowedForTesting(bool allowed)
{
    pidfdAllowed = allowed;
}

void ToolProcess::setOutputCallback(std::function<void(const QByteArray&)> callback)
{
    m_onOutput = std::move(callback);
}

namespace {

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Both ends close on exec and sit above the standard descriptors, so the child's dup2 onto 0, 1 and 2
// can never overwrite a pipe end it still needs, even when the program was started with one of them
// closed.
bool makePipe(int ends[2])
{
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] > STDERR_FILENO)
            continue;
        const int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(ends[i]);
        ends[i] = moved;
    }
    if (ends[0] >= 0 && ends[1] >= 0)
        return true;
    closeFd(ends[0]);
    closeFd(ends[1]);
    return false;
}

// The child's exit as a descriptor that poll() waits on beside the pipes (Linux 5.3 and later).
int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    if (pidfdAllowed)
        return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid)
#endif
    return -1;
}

// posix_spawn can reset a signal to its default action in the child but cannot make it ignored: only
// a signal that the program itself ignores stays ignored across exec (a caught one is reset to its
// default). So the program ignores SIGPIPE, which for it only turns a write to a closed pipe or socket
// into an EPIPE error.
void ignoreSigpipeInChildren()
{
    static const bool done = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    Q_UNUSED(done)
}

QString startError(int error)
{
    return QStringLiteral("Process failed to start: %1").arg(qt_error_string(error));
}

} // namespace

ToolProcess::ToolProcess() = default;

ToolProcess::~ToolProcess()
{
    if (m_pid > 0 && !m_finished) {
        ::kill(m_pid, SIGKILL);
        reap(true);
    }
    closeDescriptors();
}

void ToolProcess::kill()
{
    if (m_pid <= 0 || m_finished)
        return;
    // The run leads a process group of its own, so the tool's children go with it.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    waitForFinished(-1);
}

bool ToolProcess::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    // The tool is never given input: /dev/null, opened once for the whole run of the program. Its
    // error channel is read on a pipe of its own: dfu-util reports there what it could not do, for
    // example a boot-loader it may not open, while its exit code still says success.
    static const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output[2] = { -1, -1 };
    int errors[2] = { -1, -1 };
    if (devNull < 0 || !makePipe(output) || !makePipe(errors)) {
        m_error = startError(devNull < 0 ? ENOENT : errno);
        closeFd(output[0]);
        closeFd(output[1]);
        return false;
    }

    std::vector<QByteArray> encoded;
    encoded.reserve(size_t(arguments.size()) + 1);
    encoded.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& bytes : encoded)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devNull, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    const QByteArray directory = QFile::encodeName(workingDirectory);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());

    // A download must never stop half way because of something that happens to the program:
    // - the tool runs in a process group of its own, so that Ctrl+C in the terminal (which signals the
    //   terminal's foreground group) reaches the program, which lets the run finish, and not the tool;
    // - it ignores SIGPIPE, so that a tool whose program died (killed, crashed, logged out) gets write
    //   errors on its output instead of being killed by its progress lines, and completes.
    // Nothing else is blocked or caught in the child, whatever the calling thread set.
    ignoreSigpipeInChildren();
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // No search of PATH: the caller names the very file to run.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    closeFd(output[1]);
    closeFd(errors[1]);
    if (spawned != 0) {
        m_error = startError(spawned);
        closeFd(output[0]);
        closeFd(errors[0]);
        return false;
    }

    m_pid = pid;
    m_stdout = output[0];
    m_stderr = errors[0];
    ::fcntl(m_stdout, F_SETFL, O_NONBLOCK);
    ::fcntl(m_stderr, F_SETFL, O_NONBLOCK);
    m_pidfd = openPidfd(pid);
    return true;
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
        pollfd watched[3];
        nfds_t count = 0;
        for (const int fd : { m_stdout, m_stderr, m_pidfd }) {
            if (fd >= 0)
                watched[count++] = { fd, POLLIN, 0 };
        }
        int timeout = deadline.isForever() ? -1 : int(qMin<qint64>(deadline.remainingTime(), INT_MAX));
        // Without a pidfd nothing wakes us when the child ends after closing its output.
        if (m_pidfd < 0)
            timeout = timeout < 0 ? 10 : qMin(timeout, 10);
        if (::poll(watched, count, timeout) < 0 && errno != EINTR)
            ::usleep(10000); // not expected; keeps a broken poll from spinning
        drainOutput();
        if (reap(false))
            break;
        if (deadline.hasExpired())
            return false;
    }
    // What the tool wrote before it ended; a descendant that keeps the pipe open is not waited for.
    drainOutput();
    closeDescriptors();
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
    return m_pid > 0 && !m_finished ? qint64(m_pid) : 0;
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

void ToolProcess::closeDescriptors()
{
    closeFd(m_stdout);
    closeFd(m_stderr);
    closeFd(m_pidfd);
}

bool ToolProcess::reap(bool block)
{
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    m_finished = true;
    if (reaped == m_pid && WIFEXITED(status)) {
        m_exitStatus = QProcess::NormalExit;
        m_exitCode = WEXITSTATUS(status);
    } else {
        // Killed by a signal, or reaped by someone else so that its end is unknown.
        m_exitStatus = QProcess::CrashExit;
        m_exitCode = reaped == m_pid && WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }
    return true;
}

namespace {

// Reads what the pipe holds now; closes it at its end.
void drainPipe(int& fd, QByteArray& into, const std::function<void(const QByteArray&)>& onPiece = {})
{
    char buffer[16384]; // the worker thread's stack; dfu-util prints a few hundred bytes a run
    while (fd >= 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, int(got));
            if (onPiece)
                onPiece(QByteArray::fromRawData(buffer, int(got)));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            if (got == 0 || errno != EAGAIN)
                closeFd(fd);
            return;
        }
    }
}

} // namespace

void ToolProcess::drainOutput()
{
    drainPipe(m_stdout, m_output, m_onOutput);
    drainPipe(m_stderr, m_errorOutput);
}
