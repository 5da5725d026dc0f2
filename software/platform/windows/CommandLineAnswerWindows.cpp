// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CommandLineAnswer.h"

#include <windows.h>

#include <string>

namespace {

bool isUsable(HANDLE handle)
{
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool writeTo(HANDLE handle, const QString& text)
{
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const std::wstring wide
            = QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n")).toStdWString();
        DWORD written = 0;
        return ::WriteConsoleW(handle, wide.c_str(), DWORD(wide.size()), &written, nullptr) != FALSE;
    }
    // A pipe or a file: the bytes as the program's other output, UTF-8.
    const QByteArray bytes = text.toUtf8();
    DWORD written = 0;
    return ::WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr) != FALSE;
}

} // namespace

void showCommandLineAnswer(const QString& text, AnswerChannel channel, AnswerBox box)
{
    // Redirected by whoever started the program (a script, `> file`, a test): there.
    const HANDLE standard
        = ::GetStdHandle(channel == AnswerChannel::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (isUsable(standard) && writeTo(standard, text))
        return;
    // Started from a console, which gave its prompt back at once (the program is a window program): the
    // text goes below that prompt.
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        const bool written = console != INVALID_HANDLE_VALUE && writeTo(console, QLatin1Char('\n') + text);
        if (console != INVALID_HANDLE_VALUE)
            ::CloseHandle(console);
        ::FreeConsole();
        if (written)
            return;
    }
    // Started from Explorer or a shortcut: no console to write to.
    if (box == AnswerBox::Never)
        return;
    const UINT icon = channel == AnswerChannel::Error ? MB_ICONERROR : MB_ICONINFORMATION;
    ::MessageBoxW(nullptr, text.toStdWString().c_str(), L"Lumetra Firmware Upgrade Tool", MB_OK | icon);
}
