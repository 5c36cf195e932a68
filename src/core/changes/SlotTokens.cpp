#include "core/changes/SlotTokens.h"

#include <algorithm>

#include "core/changes/ByteText.h"
#include "core/changes/Hash.h"

namespace twinscope::changes {

std::uint64_t SlotTokens::token(const ReferenceSlot& slot, const std::uint8_t* bytes) const
{
    const std::uint64_t kind = combine(0x5107, static_cast<std::uint64_t>(slot.kind) << 8 | slot.width);
    const auto target = slotTarget(slot, bytes, side_.span.imageBase, side_.span.sizeOfImage);
    if (!target) { // naming nothing in the image: a number, taken as it is
        std::uint64_t value = 0;
        for (unsigned i = 0; i < slot.width; ++i)
            value |= std::uint64_t{bytes[i]} << (8 * i);
        return combine(combine(kind, 1), value);
    }
    return combine(kind, targetToken(*target));
}

std::uint64_t SlotTokens::targetToken(std::uint32_t rva) const
{
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), rva,
                                  [](std::uint32_t r, const PieceShape& p) { return r < p.rva; });
    if (piece != pieces_.begin() && rva - std::prev(piece)->rva < std::prev(piece)->size) {
        --piece;
        return combine(combine(2, piece->hash), rva - piece->rva);
    }
    return combine(3, dataToken(rva));
}

// The first bytes at `rva` (a string's up to its zero; zeros it starts with are read on),
// stored pointers among them read as one mark each, since their values move with what they
// point at. Places that start with kTokenBytes zeros all read alike.
std::uint64_t SlotTokens::dataToken(std::uint32_t rva) const
{
    if (const auto at = side_.sectionAt(rva)) {
        const SectionBytes& s = side_.sections[*at];
        if (rva - s.rva >= s.bytes.size())
            return combine(0xB55, 0); // space the file does not back (uninitialised data)
        const std::uint64_t begin = rva - s.rva;
        const std::uint64_t end = std::min<std::uint64_t>(s.bytes.size(), begin + kTokenBytes);
        auto slot = std::lower_bound(side_.slots.begin(), side_.slots.end(), rva,
                                     [](const ReferenceSlot& r, std::uint32_t at) { return r.rva + r.width <= at; });
        std::uint64_t h = 0xDA7A;
        bool nonZero = false;
        for (std::uint64_t i = begin; i < end; ++i) {
            const std::uint32_t at = s.rva + static_cast<std::uint32_t>(i);
            while (slot != side_.slots.end() && slot->rva + slot->width <= at)
                ++slot;
            const bool stored = slot != side_.slots.end() && slot->rva <= at;
            const std::uint8_t byte = s.bytes[static_cast<std::size_t>(i)];
            h = combine(h, stored ? 0x100 : byte);
            if (byte == 0 && !stored && nonZero)
                break; // the end of a string
            nonZero = nonZero || byte != 0 || stored;
        }
        return h;
    }
    return combine(0x4EAD, rva); // the headers, which do not move
}

bool SlotTokens::implicitRva(std::uint32_t value) const
{
    if (!implicitRvas_ || value < side_.image.sizeOfHeaders() || value >= side_.span.sizeOfImage)
        return false;
    if ((value & 0xFF00FF00u) == 0 && printableAscii(value & 0xFF) && printableAscii((value >> 16) & 0xFF))
        return false; // two characters of a UTF-16 string
    const auto at = side_.sectionAt(value);
    if (!at)
        return false;
    return side_.sections[*at].code ? side_.functions.isStart(value) : value % 4 == 0;
}

} // namespace twinscope::changes
