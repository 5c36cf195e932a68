#pragma once

#include <cstdint>
#include <vector>

#include "core/changes/DataChunks.h"
#include "core/changes/SequenceDiff.h"

namespace twinscope::changes {

// The pieces of data between chunks that did not line up, lined up again finer: a stored
// pointer, a run of zeros, a string with its zero, or one byte.
enum class DataUnitKind : std::uint8_t { Byte, Zeros, String, Slot, Rva /* a word that may be an RVA */ };

struct DataUnit {
    std::uint32_t rva = 0, size = 0;
    DataUnitKind kind = DataUnitKind::Byte;
    std::uint32_t slot = 0;  // Slot: its index in the file's slots
    std::uint64_t shape = 0; // a pointer by its kind and width, zeros whatever their number, else the bytes
    std::uint64_t token = 0; // the same, but a pointer by what it names
};

// Zeros that come or go, or grow or shrink, by fewer than this are padding that aligns what
// follows: no change of their own. More zeros than that are data (an array emptied, a buffer).
inline constexpr std::uint32_t kMaxPaddingZeros = 64;
// The longest stretch of one file lined up unit by unit; past it a gap stays what it was.
inline constexpr std::uint64_t kMaxRefinedBytes = std::uint64_t{1} << 16;
// A string is this many printable bytes or more, then its zero.
inline constexpr std::uint32_t kMinString = 4;

// The units of `chunks` (in order, of `section`), read with the same masks as the chunks were.
std::vector<DataUnit> dataUnits(const SectionBytes& section, std::span<const DataChunk> chunks, const ChunkMasks& masks);

// Lines two unit lists up: by token first, so that pointers naming alike things line up, then
// what is left between by shape, so that a pointer lines up with the one that took its place.
// Both diffs take their steps from `budget`, which all the gaps of a comparison share.
std::vector<CommonRun> alignUnits(const std::vector<DataUnit>& a, const std::vector<DataUnit>& b, DiffBudget& budget);

// Steps all the gaps of one comparison may take to line up: a floor, and some per byte of data.
inline constexpr std::uint64_t kRefineStepsFloor = std::uint64_t{1} << 26;
inline constexpr std::uint64_t kRefineStepsPerByte = 16;

inline bool isPadding(const DataUnit& u) { return u.kind == DataUnitKind::Zeros && u.size < kMaxPaddingZeros; }

} // namespace twinscope::changes
