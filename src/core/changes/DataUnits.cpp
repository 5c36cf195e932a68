#include "core/changes/DataUnits.h"

#include <algorithm>

#include "core/changes/ByteText.h"
#include "core/changes/Hash.h"
#include "core/changes/RangeSet.h"

namespace twinscope::changes {

std::vector<DataUnit> dataUnits(const SectionBytes& section, std::span<const DataChunk> chunks, const ChunkMasks& masks)
{
    std::vector<DataUnit> units;
    for (const DataChunk& c : chunks) {
        const std::uint64_t begin = c.rva - section.rva, end = begin + c.size;
        auto slot = std::lower_bound(masks.slots.begin(), masks.slots.end(), c.rva,
                                     [](const ReferenceSlot& s, std::uint32_t r) { return s.rva + s.width <= r; });
        // The byte at `i` as the chunks read it: build noise as a zero.
        auto byteAt = [&](std::uint64_t i) -> std::uint8_t {
            return overlapsAny(masks.noise, masks.fileOffset + i, masks.fileOffset + i + 1)
                       ? 0
                       : section.bytes[static_cast<std::size_t>(i)];
        };
        for (std::uint64_t i = begin; i < end;) {
            const std::uint32_t rva = section.rva + static_cast<std::uint32_t>(i);
            while (slot != masks.slots.end() && slot->rva + slot->width <= rva)
                ++slot;
            DataUnit u;
            u.rva = rva;
            if (slot != masks.slots.end() && slot->rva == rva && slot->width <= end - i) {
                u.kind = DataUnitKind::Slot;
                u.size = slot->width;
                u.slot = static_cast<std::uint32_t>(slot - masks.slots.begin());
                u.shape = combine(0x5107, static_cast<std::uint64_t>(slot->kind) << 8 | slot->width);
                u.token = masks.tokens ? masks.tokens->token(*slot, section.bytes.data() + i) : u.shape;
                units.push_back(u);
                i += u.size;
                continue;
            }
            if (masks.tokens && rva % 4 == 0 && end - i >= 4 && (slot == masks.slots.end() || slot->rva >= rva + 4)) {
                const std::uint32_t value = std::uint32_t{byteAt(i)} | std::uint32_t{byteAt(i + 1)} << 8 |
                                            std::uint32_t{byteAt(i + 2)} << 16 | std::uint32_t{byteAt(i + 3)} << 24;
                if (masks.tokens->implicitRva(value)) {
                    u.kind = DataUnitKind::Rva;
                    u.size = 4;
                    u.shape = combine(0x1A7E, 0);
                    u.token = combine(0x1A7E, masks.tokens->targetToken(value));
                    units.push_back(u);
                    i += 4;
                    continue;
                }
            }
            const bool inSlot = slot != masks.slots.end() && slot->rva < rva; // a slot cut by the chunk's start
            const std::uint64_t nextSlot = slot != masks.slots.end() ? std::max<std::uint64_t>(slot->rva, rva + 1) - section.rva : end;
            const std::uint64_t limit = std::min(end, nextSlot);
            const std::uint8_t first = byteAt(i);
            std::uint64_t j = i + 1;
            if (first == 0 && !inSlot) {
                while (j < limit && byteAt(j) == 0)
                    ++j;
                u.kind = DataUnitKind::Zeros;
                u.shape = combine(0x2E405, 0);
            } else if (textByte(first) && !inSlot) {
                while (j < limit && textByte(byteAt(j)))
                    ++j;
                if (j < limit && j - i >= kMinString && byteAt(j) == 0) {
                    ++j;
                    u.kind = DataUnitKind::String;
                } else {
                    j = i + 1;
                }
            }
            u.size = static_cast<std::uint32_t>(j - i);
            if (u.kind != DataUnitKind::Zeros) {
                std::uint64_t h = combine(0xB17E, u.size);
                for (std::uint64_t k = i; k < j; ++k)
                    h = combine(h, byteAt(k));
                u.shape = h;
            }
            u.token = u.shape;
            // Zeros that the chunks cut in two are one run.
            if (u.kind == DataUnitKind::Zeros && !units.empty() && units.back().kind == DataUnitKind::Zeros &&
                units.back().rva + units.back().size == u.rva)
                units.back().size += u.size;
            else
                units.push_back(u);
            i = j;
        }
    }
    return units;
}

std::vector<CommonRun> alignUnits(const std::vector<DataUnit>& a, const std::vector<DataUnit>& b, DiffBudget& budget)
{
    std::vector<std::uint64_t> ta, tb;
    ta.reserve(a.size());
    tb.reserve(b.size());
    for (const DataUnit& u : a)
        ta.push_back(u.token);
    for (const DataUnit& u : b)
        tb.push_back(u.token);
    const std::vector<CommonRun> byToken = diffSequences(ta, tb, &budget);
    std::vector<CommonRun> out;
    std::vector<std::uint64_t> sa, sb;
    auto between = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
        if (ia == ja || ib == jb)
            return;
        sa.clear();
        sb.clear();
        for (std::size_t i = ia; i < ja; ++i)
            sa.push_back(a[i].shape);
        for (std::size_t j = ib; j < jb; ++j)
            sb.push_back(b[j].shape);
        for (const CommonRun& r : diffSequences(sa, sb, &budget))
            out.push_back({ia + r.a, ib + r.b, r.length});
    };
    std::size_t ia = 0, ib = 0;
    for (const CommonRun& r : byToken) {
        between(ia, r.a, ib, r.b);
        out.push_back(r);
        ia = r.a + r.length;
        ib = r.b + r.length;
    }
    between(ia, a.size(), ib, b.size());
    return out;
}

} // namespace twinscope::changes
