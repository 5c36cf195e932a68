#include "cli/Console.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include "core/pe/SystemFiles.h"

namespace twinscope::cli {

std::vector<std::string> commandLine(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return {argv, argv + argc};
    // UTF-16 to UTF-8 by the program's one conversion, the system door's.
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(sys::utf8Of(std::filesystem::path(wide[i])));
    LocalFree(wide);
    return out;
}

namespace {

UINT codePageBefore = 0;

void restoreCodePage()
{
    if (codePageBefore != 0)
        SetConsoleOutputCP(codePageBefore);
}

} // namespace

void prepareStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // UTF-8 while the program runs; the console gets its own code page back at the end.
    codePageBefore = GetConsoleOutputCP();
    if (codePageBefore != 0 && codePageBefore != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restoreCodePage);
    else
        codePageBefore = 0;
    DWORD mode = 0;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

} // namespace twinscope::cli
