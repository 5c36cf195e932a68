#include "core/compare/TempFileCleanup.h"
#include "core/compare/TempFileCleanupSystem.h"

#include <cwchar>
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

constexpr std::size_t kWidePath = kMaxCleanupPath + 8;

// The UTF-8 path as the wide API takes it, in its full form with the \\?\ prefix so that a
// path of any length is reached, in a fixed buffer: no allocation in the handler.
bool widePath(const char* path, wchar_t (&out)[kWidePath])
{
    static wchar_t given[kMaxCleanupPath];
    static wchar_t full[kMaxCleanupPath];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, given, static_cast<int>(kMaxCleanupPath)) <= 0)
        return false;
    const DWORD n = GetFullPathNameW(given, kMaxCleanupPath, full, nullptr);
    if (n == 0 || n >= kMaxCleanupPath) {
        wcscpy(out, given);
        return true;
    }
    if (full[0] == L'\\' && full[1] == L'\\') { // \\server\share\...
        wcscpy(out, L"\\\\?\\UNC");
        wcscat(out, full + 1);
    } else {
        wcscpy(out, L"\\\\?\\");
        wcscat(out, full);
    }
    return true;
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
        // Ends at once, as Ctrl+C ends a console program and with its usual exit status: the
        // other threads are not run on, nor the libraries' shutdown, which may wait for them.
        // The lock stays held, so that nothing is made after the cleanup.
        TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void removeFileAtOnce(const char* path) noexcept
{
    static wchar_t wide[kWidePath];
    if (widePath(path, wide))
        DeleteFileW(wide);
}

void removeFolderAtOnce(const char* path) noexcept
{
    static wchar_t folder[kWidePath];
    static wchar_t pattern[kWidePath + 2];
    static wchar_t file[kWidePath + MAX_PATH];
    static wchar_t gone[kWidePath + MAX_PATH + 32];
    if (!widePath(path, folder))
        return;
    const std::size_t length = wcslen(folder);
    if (length + 3 > kWidePath)
        return;
    // Where a file still open goes first: the folder above, which the folder itself leaves.
    std::size_t parent = length;
    while (parent > 0 && folder[parent - 1] != L'\\' && folder[parent - 1] != L'/')
        --parent;
    wcscpy(pattern, folder);
    wcscat(pattern, L"\\*");
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(pattern, &found);
    unsigned moved = 0;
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
            // A file the program holds open is only marked for removal, and would keep the
            // folder from going: moved out of it first under a name of ours, it goes when the
            // program's handles close, and the folder at once.
            if (parent > 0 && parent + 32 + wcslen(name) < sizeof gone / sizeof gone[0]) {
                wmemcpy(gone, folder, parent);
                _snwprintf(gone + parent, 32, L".twinscope-gone-%u-%lu-", moved++, GetCurrentProcessId());
                gone[parent + 31] = L'\0';
                wcscat(gone, name);
                if (MoveFileExW(file, gone, 0)) {
                    DeleteFileW(gone);
                    continue;
                }
            }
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
