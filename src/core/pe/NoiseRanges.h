#pragma once

#include <cstdint>
#include <vector>

#include "core/pe/PeImage.h"

namespace twinscope::pe {

// What makes two builds of the same source differ although nothing in them changed.
enum class NoiseKind : std::uint8_t {
    LinkTime,      // file header TimeDateStamp
    CheckSum,      // optional header CheckSum
    DebugTime,     // a debug directory entry's TimeDateStamp
    PdbSignature,  // a CodeView record's PDB signature (GUID, or NB10 time stamp) and age
    ExportTime,    // export directory TimeDateStamp
    ResourceTime,  // resource directory TimeDateStamp
    RichHeader,    // from "DanS" to the end of "Rich" and its key
    Certificate,   // the certificate table named by the security data directory
};

// "file header TimeDateStamp", "Rich header", ...
const char* noiseKindText(NoiseKind kind);

// File bytes [offset, offset + size) that hold build noise of one kind.
struct NoiseRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    NoiseKind kind = NoiseKind::LinkTime;

    std::uint64_t end() const { return offset + size; }
    friend bool operator==(const NoiseRange&, const NoiseRange&) = default;
};

// Debug directory entries looked at: an honest image has a handful, a hostile one may declare
// a directory of millions.
constexpr std::uint64_t kMaxDebugEntries = 64;

// The build noise of one file, sorted by offset, each range inside the file. Whatever the
// headers declare, a structure that is not wholly in the file is left out (the certificate
// table is clipped to it) and at most kMaxDebugEntries debug entries are read.
std::vector<NoiseRange> noiseRanges(const PeImage& image);

// The file offsets of the debug directory's entries (28 bytes each), as far as the file backs
// the directory, at most kMaxDebugEntries of them.
std::vector<std::uint64_t> debugEntryOffsets(const PeImage& image);

// Sorts [begin, end) ranges and joins those that overlap or touch: each byte in one range.
void makeDisjoint(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);

// The records a debug directory names are small (a CodeView record is a path long, profile
// data some kilobytes): one that claims more is taken for no record.
constexpr std::uint64_t kMaxDebugRecordSize = 1 << 20;

// The debug directory's entries and the data each names (the CodeView record with its path,
// and whatever else the linker put there), as sorted, disjoint file ranges [begin, end) inside
// the file, at most kMaxDebugEntries entries and their records; a record that would lie in the
// headers or in code is left out.
std::vector<std::pair<std::uint64_t, std::uint64_t>> debugDirectoryRanges(const PeImage& image);

} // namespace twinscope::pe
