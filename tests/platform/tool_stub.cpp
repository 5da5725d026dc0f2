// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in tool for the Windows process tests. Its environment says what it does:
//   STUB_STDOUT_FILE  a file copied to standard output in text mode (so each "\n" leaves as "\r\n")
//   STUB_ARGS=1       each argument on a line of its own, in brackets
//   STUB_STDERR       a text written to standard error
//   STUB_SLEEP_MS     a pause before it ends
//   STUB_CRASH=1      ends as an access violation would
//   STUB_EXIT         its exit code
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (const char* file = std::getenv("STUB_STDOUT_FILE")) {
        if (FILE* in = std::fopen(file, "rb")) {
            int c;
            while ((c = std::fgetc(in)) != EOF)
                std::fputc(c, stdout);
            std::fclose(in);
        }
    }
    if (const char* args = std::getenv("STUB_ARGS"); args && args[0] == '1') {
        for (int i = 1; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
    }
    std::fflush(stdout);
    if (const char* text = std::getenv("STUB_STDERR"))
        std::fprintf(stderr, "%s", text);
    if (const char* ms = std::getenv("STUB_SLEEP_MS"))
        ::Sleep(DWORD(std::atoi(ms)));
    if (const char* crash = std::getenv("STUB_CRASH"); crash && crash[0] == '1')
        ::TerminateProcess(::GetCurrentProcess(), 0xC0000005);
    const char* code = std::getenv("STUB_EXIT");
    return code ? std::atoi(code) : 0;
}
