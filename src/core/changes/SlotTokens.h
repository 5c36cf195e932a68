#pragma once

#include <cstdint>
#include <vector>

#include "core/changes/ReferenceSlots.h"
#include "core/changes/Sides.h"

namespace twinscope::changes {

// A piece of code and the hash of its instructions' shapes, which does not depend on where it lies.
struct PieceShape {
    std::uint32_t rva = 0, size = 0;
    std::uint64_t hash = 0;
};

// What a reference slot names, as a value that stays the same when the slot and what it names
// both move: the shape of the code piece it points into and how far in, or the first bytes of
// the data it points at. Data that holds pointers is cut and lined up by these, so that a table
// of pointers looks like neither zero padding nor a table of other pointers.
class SlotTokens {
public:
    // `pieces`: every code piece of the file, sorted by RVA.
    SlotTokens(const Side& side, std::vector<PieceShape> pieces) : side_(side), pieces_(std::move(pieces)) {}

    // The token of `slot`, whose stored bytes are `bytes` (slot.width of them).
    std::uint64_t token(const ReferenceSlot& slot, const std::uint8_t* bytes) const;
    // What lies at `rva`, the same way: the code piece and the offset in it, or the data's first bytes.
    std::uint64_t targetToken(std::uint32_t rva) const;

private:
    std::uint64_t dataToken(std::uint32_t rva) const;

    const Side& side_;
    std::vector<PieceShape> pieces_;
};

// Bytes of the data a pointer names that go into its token (a string's up to its end).
inline constexpr std::uint32_t kTokenBytes = 16;

} // namespace twinscope::changes
