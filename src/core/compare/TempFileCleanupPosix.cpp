#include "core/compare/TempFileCleanup.h"
#include "core/compare/TempFileCleanupSystem.h"

#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace twinscope::compare {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

// Unlinks every file of the folder, then the folder: only system calls (the folder's entries
// read with getdents64), so that it may run in a signal handler.
void removeFolderAtOnce(const char* path) noexcept
{
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                const char* name = entry->d_name;
                if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
                    ::unlinkat(dir, name, 0);
                at += entry->d_reclen;
            }
        }
        ::close(dir);
    }
    ::rmdir(path);
}

void removeFileAtOnce(const char* path) noexcept { ::unlink(path); }

namespace {

extern "C" void onTerminatingSignal(int signal)
{
    removeRegisteredTempFiles();
    // End as the signal would have ended the program, with its usual exit status.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

TerminatingSignalsHeld::TerminatingSignalsHeld() noexcept
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kSignals)
        sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
}

TerminatingSignalsHeld::~TerminatingSignalsHeld()
{
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void removeTempFilesOnSignals()
{
    for (int signal : kSignals) {
        struct sigaction action {};
        action.sa_handler = onTerminatingSignal;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals)
            sigaddset(&action.sa_mask, other); // one cleanup at a time
        // A signal the program was started to ignore (nohup) stays ignored.
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace twinscope::compare
