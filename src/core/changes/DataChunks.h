#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/changes/ReferenceSlots.h"
#include "core/changes/SectionBytes.h"

namespace twinscope::changes {

// A piece of a data section, cut where its content says (after a string's terminating zero,
// or where a rolling hash of the last bytes hits a mark), so that bytes inserted in one place
// change the pieces there and no others.
struct DataChunk {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint64_t hash = 0; // of the bytes, with reference slots and build noise read as zeros
};

inline constexpr std::uint32_t kMinChunk = 8;
inline constexpr std::uint32_t kMaxChunk = 64;

// What the chunks of one section leave out or read as zeros.
struct ChunkMasks {
    std::span<const ReferenceSlot> slots;                                // by RVA, sorted
    std::span<const std::pair<std::uint64_t, std::uint64_t>> noise;      // file offsets [begin, end), sorted
    std::span<const std::pair<std::uint64_t, std::uint64_t>> skipped;    // RVAs [begin, end), sorted: not compared
    std::uint64_t fileOffset = 0; // of the section's first byte
};

std::vector<DataChunk> chunkSection(const SectionBytes& section, const ChunkMasks& masks);

} // namespace twinscope::changes
