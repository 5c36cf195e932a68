#include "core/compare/TempFileCleanup.h"
#include "core/compare/TempFileCleanupSystem.h"

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace twinscope::compare {

namespace {

// Windows runs a console control handler on a thread of its own, while the program goes on:
// holding "signals" back is this lock, which the handler takes before it removes anything.
// A critical section may be entered again by the thread that holds it, as nested holds need.
CRITICAL_SECTION& cleanupLock()
{
    struct Lock {
        Lock() { InitializeCriticalSection(&section); }
        CRITICAL_SECTION section;
    };
    static Lock lock;
    return lock.section;
}

// The UTF-8 path as the wide API takes it, in a fixed buffer: no allocation in the handler.
bool widePath(const char* path, wchar_t (&out)[kMaxCleanupPath])
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, out, static_cast<int>(kMaxCleanupPath));
    return n > 0;
}

BOOL WINAPI onConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        EnterCriticalSection(&cleanupLock());
        removeRegisteredTempFiles();
        // Ends as Ctrl+C ends a console program, with its usual exit status; the lock stays
        // held, so that nothing is made after the cleanup.
        ExitProcess(STATUS_CONTROL_C_EXIT);
    default:
        return FALSE;
    }
}

} // namespace

void removeFileAtOnce(const char* path) noexcept
{
    static wchar_t wide[kMaxCleanupPath];
    if (widePath(path, wide))
        DeleteFileW(wide);
}

void removeFolderAtOnce(const char* path) noexcept
{
    static wchar_t folder[kMaxCleanupPath];
    static wchar_t pattern[kMaxCleanupPath + 2];
    static wchar_t file[kMaxCleanupPath + MAX_PATH];
    if (!widePath(path, folder))
        return;
    const std::size_t length = wcslen(folder);
    if (length + 2 >= kMaxCleanupPath + 2)
        return;
    wcscpy(pattern, folder);
    wcscat(pattern, L"\\*");
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(pattern, &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const wchar_t* name = found.cFileName;
            if ((name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) ||
                (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            if (length + 1 + wcslen(name) + 1 > sizeof file / sizeof file[0])
                continue;
            wcscpy(file, folder);
            wcscat(file, L"\\");
            wcscat(file, name);
            DeleteFileW(file);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(folder);
}

TerminatingSignalsHeld::TerminatingSignalsHeld() noexcept { EnterCriticalSection(&cleanupLock()); }

TerminatingSignalsHeld::~TerminatingSignalsHeld() { LeaveCriticalSection(&cleanupLock()); }

void removeTempFilesOnSignals() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

} // namespace twinscope::compare
