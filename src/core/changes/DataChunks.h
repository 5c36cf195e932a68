#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/changes/ReferenceSlots.h"
#include "core/changes/SectionBytes.h"
#include "core/changes/SlotTokens.h"

namespace twinscope::changes {

// A piece of a data section, cut where its content says (after a string's terminating zero,
// before a table of pointers, or where a rolling hash of the last bytes hits a mark), so that
// bytes inserted in one place change the pieces there and no others. A stored pointer is one
// step of the content, read as its token (what it names), and never cut.
struct DataChunk {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint64_t hash = 0; // of the bytes, with reference slots as their tokens and build noise as zeros
};

inline constexpr std::uint32_t kMinChunk = 8;
inline constexpr std::uint32_t kMaxChunk = 64;

// What the chunks of one section leave out or read as zeros.
struct ChunkMasks {
    std::span<const ReferenceSlot> slots;                                // by RVA, sorted
    std::span<const std::pair<std::uint64_t, std::uint64_t>> noise;      // file offsets [begin, end), sorted
    std::span<const std::pair<std::uint64_t, std::uint64_t>> skipped;    // RVAs [begin, end), sorted: not compared
    std::uint64_t fileOffset = 0; // of the section's first byte
    const SlotTokens* tokens = nullptr; // what the slots name; without it they read as zeros
};

std::vector<DataChunk> chunkSection(const SectionBytes& section, const ChunkMasks& masks);

} // namespace twinscope::changes
