// SPDX-License-Identifier: GPL-3.0-or-later
// ToolProcess on Windows: CreateProcessW with anonymous pipes, never a shell.
#include "platform/ToolProcess.h"

#include "WindowsText.h"
#include "platform/CommandLine.h"

#include <QDeadlineTimer>
#include <QDir>

#include <windows.h>

#include <atomic>
#include <vector>

namespace {

std::atomic<bool> pidfdAllowed { true };

void closeHandle(void*& handle)
{
    if (handle)
        ::CloseHandle(handle);
    handle = nullptr;
}

// Our end is not inherited, the child's end is.
bool makePipe(HANDLE& ours, HANDLE& childs, bool childWrites)
{
    SECURITY_ATTRIBUTES inherit = { sizeof inherit, nullptr, TRUE };
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return false;
    ours = childWrites ? readEnd : writeEnd;
    childs = childWrites ? writeEnd : readEnd;
    ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// Reads what the pipe holds now without blocking; closes it at its end.
void drainPipe(void*& pipe, QByteArray& into, const std::function<void(const QByteArray&)>& onPiece = {})
{
    char buffer[16384];
    while (pipe) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            closeHandle(pipe); // broken: the child and everything that shared the pipe have ended
            return;
        }
        if (available == 0)
            return;
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, qMin<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) {
            closeHandle(pipe);
            return;
        }
        into.append(buffer, int(got));
        if (onPiece)
            onPiece(QByteArray::fromRawData(buffer, int(got)));
    }
}

} // namespace

void ToolProcess::setPidfdAllowedForTesting(bool allowed)
{
    pidfdAllowed = allowed; // no pidfd here; kept so that the tests build alike
}

void ToolProcess::setOutputCallback(std::function<void(const QByteArray&)> callback)
{
    m_onOutput = std::move(callback);
}

ToolProcess::ToolProcess() = default;

ToolProcess::~ToolProcess()
{
    if (m_process && !m_finished) {
        ::TerminateProcess(m_process, windowsKilledExitCode);
        ::WaitForSingleObject(m_process, INFINITE);
    }
    closeHandle(m_process);
    closeHandle(m_stdout);
    closeHandle(m_stderr);
}

void ToolProcess::kill()
{
    if (!m_process || m_finished)
        return;
    // dfu-util starts no children of its own; the tool alone is ended.
    ::TerminateProcess(m_process, windowsKilledExitCode);
    waitForFinished(-1);
}

bool ToolProcess::start(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE outputChild = nullptr;
    HANDLE errorsChild = nullptr;
    HANDLE outputOurs = nullptr;
    HANDLE errorsOurs = nullptr;
    if (input != INVALID_HANDLE_VALUE)
        ::SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const bool piped = input != INVALID_HANDLE_VALUE && makePipe(outputOurs, outputChild, true)
        && makePipe(errorsOurs, errorsChild, true);
    const auto closeAll = [&] {
        for (HANDLE* handle : { &input, &outputChild, &errorsChild, &outputOurs, &errorsOurs }) {
            if (*handle && *handle != INVALID_HANDLE_VALUE)
                ::CloseHandle(*handle);
            *handle = nullptr;
        }
    };
    if (!piped) {
        m_error = QStringLiteral("Process failed to start: %1").arg(qt_error_string(int(::GetLastError())));
        closeAll();
        return false;
    }

    // The child inherits exactly its three standard handles, nothing else this process has open
    // (another thread may be creating handles at the same time).
    HANDLE inherited[] = { input, outputChild, errorsChild };
    SIZE_T attributeSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<char> attributeBuffer(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    const bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)
        && ::UpdateProcThreadAttribute(
            attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = outputChild;
    startup.StartupInfo.hStdError = errorsChild;
    startup.lpAttributeList = listed ? attributes : nullptr;

    // No application name: the system completes the program's name with ".exe", so that the
    // runner's "dfu-util" starts the unpacked dfu-util.exe. The program is always a full path, so no
    // search takes place. A new process group keeps a console's Ctrl+C away from the tool; detached,
    // it gets no console at all (not even a hidden console host for each of the many runs). It is put
    // in no job: ending this program never ends a download.
    std::wstring commandLine
        = windowsCommandLine(QDir::toNativeSeparators(program), arguments).toStdWString();
    const std::wstring directory = QDir::toNativeSeparators(workingDirectory).toStdWString();
    PROCESS_INFORMATION info = {};
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT
        | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL created = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
        directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info);
    const DWORD error = ::GetLastError();
    if (listed)
        ::DeleteProcThreadAttributeList(attributes);
    ::CloseHandle(input);
    ::CloseHandle(outputChild);
    ::CloseHandle(errorsChild);
    if (!created) {
        ::CloseHandle(outputOurs);
        ::CloseHandle(errorsOurs);
        m_error = QStringLiteral("Process failed to start: %1").arg(qt_error_string(int(error)));
        return false;
    }
    ::CloseHandle(info.hThread);
    m_process = info.hProcess;
    m_pid = qint64(info.dwProcessId);
    m_stdout = outputOurs;
    m_stderr = errorsOurs;
    return true;
}

bool ToolProcess::waitForFinished(int msecs)
{
    if (m_finished)
        return true;
    if (!m_process)
        return false;
    const QDeadlineTimer deadline
        = msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs);
    for (;;) {
        // Anonymous pipes cannot be waited on: look every few milliseconds, which is soon enough for
        // progress lines and costs nothing while the tool works.
        const DWORD slice
            = deadline.isForever() ? 10 : DWORD(qBound<qint64>(0, deadline.remainingTime(), 10));
        const DWORD waited = ::WaitForSingleObject(m_process, slice);
        drainOutput();
        if (waited == WAIT_OBJECT_0)
            break;
        if (deadline.hasExpired())
            return false;
    }
    drainOutput();
    DWORD code = 0;
    ::GetExitCodeProcess(m_process, &code);
    m_finished = true;
    // An NTSTATUS error (an access violation, a forced end) is what a crash looks like here.
    if (code >= 0x80000000u && code < 0xD0000000u) {
        m_exitStatus = QProcess::CrashExit;
        m_exitCode = int(code);
    } else {
        m_exitStatus = QProcess::NormalExit;
        m_exitCode = int(code);
    }
    // What a descendant that kept the pipes open writes later is not waited for.
    closeHandle(m_stdout);
    closeHandle(m_stderr);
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
    return m_process && !m_finished ? m_pid : 0;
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

void ToolProcess::drainOutput()
{
    drainPipe(m_stdout, m_output, m_onOutput);
    drainPipe(m_stderr, m_errorOutput);
}
