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
    SlotTokens(const Side& side, std::vector<PieceShape> pieces)
        : side_(side), pieces_(std::move(pieces)),
          implicitRvas_(side.image.arch == pe::Arch::Pe32Plus && side.image.directorySize(10) != 0)
    {
    }

    // The token of `slot`, whose stored bytes are `bytes` (slot.width of them).
    std::uint64_t token(const ReferenceSlot& slot, const std::uint8_t* bytes) const;
    // What lies at `rva`, the same way: the code piece and the offset in it, or the data's first bytes.
    std::uint64_t targetToken(std::uint32_t rva) const;

    // Whether a word stored at a 4-aligned place may be an RVA that no table lists: x64 images
    // for the Microsoft ABI keep their C++ type and exception data as RVAs (relative to the
    // image, so no relocation names them), and they change whenever what they name moves.
    // Only in images with a load configuration (what the linkers for that ABI write, and
    // mingw-w64's and Go's do not), and only a value that names a function's start, or a 4-aligned
    // place in a data section, and does not read as two UTF-16 characters: small numbers stored
    // among the data are far more common than such RVAs elsewhere. Such words are read as the
    // token of what they name, and judged by it.
    bool implicitRva(std::uint32_t value) const;

private:
    std::uint64_t dataToken(std::uint32_t rva) const;

    const Side& side_;
    std::vector<PieceShape> pieces_;
    bool implicitRvas_ = false; // PE32+ only: 32-bit images store addresses, which are relocated
};

// Bytes of the data a pointer names that go into its token (a string's up to its end).
inline constexpr std::uint32_t kTokenBytes = 16;

} // namespace twinscope::changes
