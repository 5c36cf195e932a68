#include "core/compare/TempFileCleanup.h"

#include <atomic>
#include <cstring>

#include "core/compare/TempFileCleanupSystem.h"

namespace twinscope::compare {

namespace {

// A few slots are plenty: a report writes one temporary file at a time. Paths are copied in
// before the slot is marked taken, so a handler never sees half a path.
constexpr int kSlots = 8;
struct Slot {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 taken
    char path[kMaxCleanupPath];
};
Slot slots[kSlots];

constexpr int kFolderSlots = 4;
Slot folders[kFolderSlots];

int take(Slot* table, int count, const char* path) noexcept
{
    const std::size_t length = std::strlen(path);
    if (length >= kMaxCleanupPath)
        return -1;
    for (int i = 0; i < count; ++i) {
        int expected = 0;
        if (table[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(table[i].path, path, length + 1);
            table[i].state.store(2);
            return i;
        }
    }
    return -1;
}

} // namespace

int registerTempFile(const char* path) noexcept { return take(slots, kSlots, path); }

void unregisterTempFile(int slot) noexcept
{
    if (slot >= 0 && slot < kSlots)
        slots[slot].state.store(0);
}

int registerTempFolder(const char* path) noexcept { return take(folders, kFolderSlots, path); }

void unregisterTempFolder(int slot) noexcept
{
    if (slot >= 0 && slot < kFolderSlots)
        folders[slot].state.store(0);
}

void removeRegisteredTempFiles() noexcept
{
    for (Slot& slot : slots)
        if (slot.state.load() == 2)
            removeFileAtOnce(slot.path);
    for (Slot& slot : folders)
        if (slot.state.load() == 2)
            removeFolderAtOnce(slot.path);
}

} // namespace twinscope::compare
