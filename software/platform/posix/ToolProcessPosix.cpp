// SPDX-License-Identifier: GPL-3.0-or-later
// ToolProcess's own part on Unix: posix_spawn, poll on the pipes and a pidfd, waitpid.
#include "platform/ToolProcess.h"

#include <QDeadlineTimer>
#include <QFile>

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
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid)
    return -1;
#endif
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

// The child's end: true once it is reaped, with how it ended.
bool reap(pid_t pid, bool block, QProcess::ExitStatus& status, int& code)
{
    int waitStatus = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid, &waitStatus, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    if (reaped == pid && WIFEXITED(waitStatus)) {
        status = QProcess::NormalExit;
        code = WEXITSTATUS(waitStatus);
    } else {
        // Killed by a signal, or reaped by someone else so that its end is unknown.
        status = QProcess::CrashExit;
        code = reaped == pid && WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : -1;
    }
    return true;
}

} // namespace

int ToolProcess::spawn(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    // The tool is never given input: /dev/null, opened once for the whole run of the program. Its
    // error channel is read on a pipe of its own: dfu-util reports there what it could not do, for
    // example a boot-loader it may not open, while its exit code still says success.
    static const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output[2] = { -1, -1 };
    int errors[2] = { -1, -1 };
    if (devNull < 0 || !makePipe(output) || !makePipe(errors)) {
        const int error = devNull < 0 ? ENOENT : errno;
        closeFd(output[0]);
        closeFd(output[1]);
        return error;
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
        closeFd(output[0]);
        closeFd(errors[0]);
        return spawned;
    }

    m_pid = pid;
    m_stdout = output[0];
    m_stderr = errors[0];
    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
    ::fcntl(errors[0], F_SETFL, O_NONBLOCK);
    m_process = m_lookEveryFewMs ? noHandle : openPidfd(pid);
    return 0;
}

bool ToolProcess::awaitEnd(const QDeadlineTimer& deadline)
{
    pollfd watched[3];
    nfds_t count = 0;
    for (const Handle fd : { m_stdout, m_stderr, m_process }) {
        if (fd >= 0)
            watched[count++] = { int(fd), POLLIN, 0 };
    }
    int timeout = deadline.isForever() ? -1 : int(qMin<qint64>(deadline.remainingTime(), INT_MAX));
    // Without a pidfd nothing wakes us when the child ends after closing its output.
    if (m_process < 0)
        timeout = timeout < 0 ? 10 : qMin(timeout, 10);
    if (::poll(watched, count, timeout) < 0 && errno != EINTR)
        ::usleep(10000); // not expected; keeps a broken poll from spinning
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = 0;
    if (!reap(pid_t(m_pid), false, status, code))
        return false;
    recordEnd(status, code);
    return true;
}

qint64 ToolProcess::readPipe(Handle& pipe, char* buffer, qint64 size)
{
    while (pipe >= 0) {
        const ssize_t got = ::read(int(pipe), buffer, size_t(size));
        if (got > 0)
            return got;
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || errno != EAGAIN)
            closeHandle(pipe);
        return 0;
    }
    return 0;
}

void ToolProcess::closeHandle(Handle& handle)
{
    if (handle >= 0)
        ::close(int(handle));
    handle = noHandle;
}

void ToolProcess::terminate()
{
    // The run leads a process group of its own, so the tool's children go with it.
    ::kill(-pid_t(m_pid), SIGKILL);
    ::kill(pid_t(m_pid), SIGKILL);
}

void ToolProcess::abandon()
{
    ::kill(pid_t(m_pid), SIGKILL);
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = 0;
    reap(pid_t(m_pid), true, status, code);
    recordEnd(status, code);
}
