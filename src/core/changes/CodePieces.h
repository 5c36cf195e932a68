#pragma once

#include <cstdint>
#include <vector>

#include "core/changes/InstructionStream.h"
#include "core/changes/SectionBytes.h"
#include "core/changes/Sides.h"

namespace twinscope::changes {

// Code cut at function boundaries, each piece known by the hash of its instructions' shapes.
struct Piece {
    std::uint32_t rva = 0, size = 0;
};

struct Units {
    std::vector<CodeUnit> units;
    std::vector<std::uint32_t> refs;
    std::vector<std::uint64_t> shapes;
};

// Appends the units of piece `p` of section `s` to `out`.
void decodeInto(const Side& side, const SectionBytes& s, const Piece& p, Units& out);

// The addresses the units of each piece name, kept from the one pass that cuts the pieces, so
// that pieces which line up can be judged without decoding them again.
struct PieceRefs {
    static constexpr std::uint16_t kRelative = 0x8000; // in `units`: named relative to the instruction
    static constexpr std::uint16_t kMaxUnits = 0x7FFF; // units per piece: a longer function is cut

    std::vector<std::uint32_t> targets;
    std::vector<std::uint16_t> units; // the unit (its index in the piece) that names each target
    std::vector<std::uint32_t> begin; // per piece: its first entry; one more at the end
};

// What reading the code tells of where functions start: the targets of calls, the addresses
// that instructions take as values (callbacks, tables of functions being filled), and the
// tables that jumps pick their targets from (whose entries are no functions).
struct FoundInCode {
    std::vector<std::uint32_t> calls, taken, jumpTables;
};

// Cuts a code section into pieces, each a function or a part of one: at the starts and ends
// known beforehand, at the targets of calls seen earlier in the section, and after a return
// or jump with the padding behind it, where compilers end functions. The rules look at the
// code alone, so that code alike in two files is cut alike. What is found on the way goes
// into `found`, for the function list.
void codePieces(const Side& side, const SectionBytes& s, std::vector<Piece>& pieces, std::vector<std::uint64_t>& hashes,
                PieceRefs& pieceRefs, FoundInCode& found);

} // namespace twinscope::changes
