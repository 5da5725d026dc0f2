// SPDX-License-Identifier: GPL-3.0-or-later
// ToolProcess's own part on Windows: CreateProcessW with anonymous pipes, never a shell.
#include "platform/ToolProcess.h"

#include "WindowsText.h"
#include "platform/CommandLine.h"

#include <QDeadlineTimer>
#include <QDir>

#include <windows.h>

#include <vector>

namespace {

HANDLE toHandle(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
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

} // namespace

int ToolProcess::spawn(const QString& program, const QStringList& arguments, const QString& workingDirectory)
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
    if (!piped) {
        const int error = int(::GetLastError());
        for (HANDLE handle : { input, outputChild, errorsChild, outputOurs, errorsOurs }) {
            if (handle && handle != INVALID_HANDLE_VALUE)
                ::CloseHandle(handle);
        }
        return error;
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
        return int(error);
    }
    ::CloseHandle(info.hThread);
    m_process = reinterpret_cast<Handle>(info.hProcess);
    m_pid = qint64(info.dwProcessId);
    m_stdout = reinterpret_cast<Handle>(outputOurs);
    m_stderr = reinterpret_cast<Handle>(errorsOurs);
    return 0;
}

bool ToolProcess::awaitEnd(const QDeadlineTimer& deadline)
{
    // Anonymous pipes cannot be waited on: look every few milliseconds, which is soon enough for
    // progress lines and costs nothing while the tool works.
    const DWORD slice = deadline.isForever() ? 10 : DWORD(qBound<qint64>(0, deadline.remainingTime(), 10));
    if (::WaitForSingleObject(toHandle(m_process), slice) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    ::GetExitCodeProcess(toHandle(m_process), &code);
    // An NTSTATUS error (an access violation, a forced end) is what a crash looks like here.
    const bool crashed = code >= 0x80000000u && code < 0xD0000000u;
    recordEnd(crashed ? QProcess::CrashExit : QProcess::NormalExit, int(code));
    return true;
}

qint64 ToolProcess::readPipe(Handle& pipe, char* buffer, qint64 size)
{
    if (pipe == noHandle)
        return 0;
    DWORD available = 0;
    if (!::PeekNamedPipe(toHandle(pipe), nullptr, 0, nullptr, &available, nullptr)) {
        closeHandle(pipe); // broken: the child and everything that shared the pipe have ended
        return 0;
    }
    if (available == 0)
        return 0;
    DWORD got = 0;
    if (!::ReadFile(toHandle(pipe), buffer, DWORD(qMin<qint64>(available, size)), &got, nullptr)
        || got == 0) {
        closeHandle(pipe);
        return 0;
    }
    return qint64(got);
}

void ToolProcess::closeHandle(Handle& handle)
{
    if (handle != noHandle)
        ::CloseHandle(toHandle(handle));
    handle = noHandle;
}

void ToolProcess::terminate()
{
    // dfu-util starts no children of its own; the tool alone is ended.
    ::TerminateProcess(toHandle(m_process), windowsKilledExitCode);
}

void ToolProcess::abandon()
{
    ::TerminateProcess(toHandle(m_process), windowsKilledExitCode);
    ::WaitForSingleObject(toHandle(m_process), INFINITE);
    recordEnd(QProcess::CrashExit, int(windowsKilledExitCode));
}
