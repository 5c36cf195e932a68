#pragma once

#include <cstdint>
#include <vector>

#include "core/changes/SectionBytes.h"

namespace twinscope::changes {

// One frame description entry of an `.eh_frame` section, as GCC writes them for x86 code that
// has no exception directory: the function it covers and where its addresses are stored.
struct FrameEntry {
    std::uint32_t pcBeginField = 0; // RVA of the stored start, a 4-byte distance from the field itself
    std::uint32_t pcBegin = 0;      // RVA of the function's first byte
    std::uint32_t pcRange = 0;      // its length in bytes
    std::uint32_t lsdaField = 0;    // RVA of a 4-byte self-relative pointer to its language data; 0: none
};

// The most entries kept.
inline constexpr std::uint64_t kMaxFrameEntries = std::uint64_t{1} << 20;

// The entries of `.eh_frame` whose start is stored self-relative in 4 bytes (pcrel with sdata4
// or udata4, what linkers for PE write). Entries stored in another encoding, and those whose
// common entry cannot be read, are left out; the walk ends at a record whose length runs past
// the section or asks for 64 bits.
std::vector<FrameEntry> ehFrameEntries(const std::vector<SectionBytes>& sections);

} // namespace twinscope::changes
