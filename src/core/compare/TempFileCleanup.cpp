#include "core/compare/TempFileCleanup.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace twinscope::compare {

namespace {

// A few slots are plenty: a report writes one temporary file at a time. Paths are copied in
// before the slot is marked taken, so a handler never sees half a path.
constexpr int kSlots = 8;
struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 taken
    char path[PATH_MAX];
};
Slot slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr int kFolderSlots = 4;
struct FolderSlot {
    std::atomic<int> state{0}; // as Slot's
    char path[PATH_MAX];
};
FolderSlot folders[kFolderSlots];

// Unlinks every file of the folder, then the folder: only system calls (the folder's entries
// read with getdents64), so that it may run in a signal handler.
void removeFolder(const FolderSlot& slot) noexcept
{
    const int dir = ::open(slot.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    ::rmdir(slot.path);
}

extern "C" void onTerminatingSignal(int signal)
{
    removeRegisteredTempFiles();
    // End as the signal would have ended the program, with its usual exit status.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

int registerTempFile(const char* path) noexcept
{
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path, length + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void unregisterTempFile(int slot) noexcept
{
    if (slot >= 0 && slot < kSlots)
        slots[slot].state.store(0);
}

void removeRegisteredTempFiles() noexcept
{
    for (Slot& slot : slots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    for (FolderSlot& slot : folders)
        if (slot.state.load() == 2)
            removeFolder(slot);
}

int registerTempFolder(const char* path) noexcept
{
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX)
        return -1;
    for (int i = 0; i < kFolderSlots; ++i) {
        int expected = 0;
        if (folders[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(folders[i].path, path, length + 1);
            folders[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void unregisterTempFolder(int slot) noexcept
{
    if (slot >= 0 && slot < kFolderSlots)
        folders[slot].state.store(0);
}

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
