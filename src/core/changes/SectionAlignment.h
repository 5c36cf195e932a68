#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/changes/ChangeSet.h"
#include "core/changes/CodePieces.h"
#include "core/changes/Correspondence.h"
#include "core/changes/DataChunks.h"
#include "core/changes/DataUnits.h"
#include "core/changes/SequenceDiff.h"
#include "core/changes/SlotTokens.h"
#include "core/changes/Sides.h"

namespace twinscope::changes {

// A gap keeps what it is made of and how its parts lined up, not the parts themselves: its
// instructions and data units are read again when it is judged, one gap at a time, so that
// two large files that differ throughout are never held decoded whole.
struct CodeGap {
    std::size_t section = 0; // pair index
    std::uint32_t at = 0;    // where it lies in the first file (where its lines go, if it has none)
    std::vector<Piece> a, b; // decoded in order, they give the units `runs` lines up
    std::vector<CommonRun> runs;
};

struct DataGap {
    std::size_t section = 0;
    std::uint32_t at = 0;
    std::vector<DataChunk> a, b; // the chunks of each file between the alike ones, with context
    std::size_t contextBefore = 0, contextAfter = 0;
    // The chunks between the context lined up unit by unit (`runs`, over their `dataUnits`),
    // unless they are too long to.
    bool refined = false;
    std::vector<CommonRun> runs;
};

struct AlignedCode {
    std::size_t pair;
    Piece a, b;
    std::size_t refsA, refsB; // piece indices into the pair's PieceRefs
};

// The two files lined up, section pair by section pair: the pieces of code and chunks of data
// found alike, and the gaps between them, all still to be judged.
struct SectionAlignment {
    std::vector<std::pair<std::size_t, std::size_t>> pairs; // (index in a, index in b) into the sections
    std::vector<std::pair<PieceRefs, PieceRefs>> pieceRefs; // per pair
    std::vector<AlignedCode> alignedCode;
    std::vector<std::pair<std::size_t, std::pair<DataChunk, DataChunk>>> alignedData;
    std::vector<std::variant<CodeGap, DataGap>> gaps;
    // What each file's addresses name, to tell a place that something else took.
    std::unique_ptr<SlotTokens> tokensA, tokensB;
};

// How the chunks and data units of section `s` of `side` are read: its slots by what they
// name, build noise as zeros.
ChunkMasks chunkMasks(const Side& side, const SectionBytes& s, const SlotTokens* tokens);

// The units of a data gap's chunks between its context, as they were lined up.
std::vector<DataUnit> gapUnits(const DataGap& g, bool first, const SectionBytes& s, const ChunkMasks& masks);

// Pairs the sections of `a` and `b` by name and lines each pair up: code as pieces, which also
// completes both function lists, data as chunks. What lines up goes into `correspondence`;
// sections only one file has, and limits reached, into `notes`.
// Pairs of debug information are counted into `debug` instead, unless `debugInfo`.
SectionAlignment alignSections(Side& a, Side& b, std::size_t context, bool debugInfo, Correspondence& correspondence,
                               std::vector<std::string>& notes, std::vector<DebugDifference>& debug);

} // namespace twinscope::changes
