#include "core/changes/CodePieces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string>

#include "core/changes/Hash.h"
#include "core/changes/ReferenceSlots.h"

namespace twinscope::changes {

namespace {

// Reads the units of [begin, end) of a section one after another. A relocated pointer that an
// instruction would start on is a pointer stored among the code (tables of constructors and
// the like): it becomes a unit of its own, compared by what it points at.
class UnitReader {
public:
    UnitReader(const Side& side, const SectionBytes& s, std::uint64_t begin)
        : side_(side), s_(s), slot_(std::lower_bound(side.slots.begin(), side.slots.end(), s.rva + begin,
                                                     [](const ReferenceSlot& r, std::uint64_t at) { return r.rva < at; }))
    {
    }

    CodeUnit next(std::uint64_t pos, std::uint64_t end, std::vector<std::uint32_t>& refs)
    {
        const std::uint32_t rva = s_.rva + static_cast<std::uint32_t>(pos);
        while (slot_ != side_.slots.end() && slot_->rva < rva)
            ++slot_;
        if (slot_ != side_.slots.end() && slot_->rva == rva && slot_->kind == SlotKind::VirtualAddress && slot_->width <= end - pos) {
            CodeUnit u;
            u.rva = rva;
            u.length = slot_->width;
            u.pointer = true;
            u.shape = combine(0x5107, slot_->width);
            u.refBegin = static_cast<std::uint32_t>(refs.size());
            if (const auto target = slotTarget(*slot_, s_.bytes.data() + pos, side_.span.imageBase, side_.span.sizeOfImage)) {
                refs.push_back(*target);
                u.refCount = 1;
            } else { // naming nothing in the image: compared by its value
                std::uint64_t value = 0;
                std::memcpy(&value, s_.bytes.data() + pos, slot_->width);
                u.shape = combine(u.shape, value);
            }
            return u;
        }
        const std::size_t mark = refs.size();
        CodeUnit u = side_.decoder.decode(s_.bytes.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(end - pos)),
                                          rva, refs);
        // An instruction that runs over the start of a pointer, other than with an operand that
        // starts there, was read out of step with the code: one byte is taken instead.
        if (slot_ != side_.slots.end() && slot_->rva < rva + u.length && slot_->kind == SlotKind::VirtualAddress &&
            (u.fields & (1u << ((slot_->rva - rva) & 15))) == 0) {
            refs.resize(mark);
            u = side_.decoder.decode(s_.bytes.subspan(static_cast<std::size_t>(pos), 1), rva, refs);
        }
        // An import slot is named by its import, wherever the table went: `call [slot]` and
        // the stubs that `jmp [slot]` line up with those of the same import.
        for (std::size_t r = mark; r < refs.size(); ++r)
            if (const std::string* name = side_.importAt(refs[r]))
                u.shape = combine(u.shape, std::hash<std::string>{}(*name));
        return u;
    }

private:
    const Side& side_;
    const SectionBytes& s_;
    std::vector<ReferenceSlot>::const_iterator slot_;
};

} // namespace

void decodeInto(const Side& side, const SectionBytes& s, const Piece& p, Units& out)
{
    const std::uint64_t begin = p.rva - s.rva;
    UnitReader reader(side, s, begin);
    for (std::uint64_t pos = begin, end = begin + p.size; pos < end;) {
        const CodeUnit u = reader.next(pos, end, out.refs);
        out.units.push_back(u);
        out.shapes.push_back(u.shape);
        pos += u.length;
    }
}

void codePieces(const Side& side, const SectionBytes& s, std::vector<Piece>& pieces, std::vector<std::uint64_t>& hashes,
                PieceRefs& pieceRefs, FoundInCode& found)
{
    std::vector<std::uint32_t>& callTargets = found.calls;
    const auto& bounds = side.functions.boundaries();
    auto known = std::upper_bound(bounds.begin(), bounds.end(), s.rva);
    const std::uint64_t n = s.bytes.size();
    // Call targets further on in the section, and all call targets in it, one bit per byte.
    std::vector<std::uint64_t> ahead((n + 63) / 64), called((n + 63) / 64);
    auto nextTarget = [&](std::uint64_t from, std::uint64_t limit) { // the first target in [from, limit), else limit
        for (std::uint64_t w = from / 64; w * 64 < limit; ++w) {
            std::uint64_t bits = ahead[w];
            if (w == from / 64)
                bits &= ~std::uint64_t{0} << (from % 64);
            if (bits != 0)
                return std::min(limit, w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
        }
        return limit;
    };
    std::vector<std::uint32_t> refs;
    UnitReader reader(side, s, 0);
    const std::uint64_t sectionEnd = s.rva + n;
    pieceRefs.targets.reserve(pieceRefs.targets.size() + n / 8);
    pieceRefs.units.reserve(pieceRefs.units.size() + n / 8);
    bool afterTerminal = false;
    // The nearest call target ahead (a section offset), looked for again only once passed, so
    // that the bits are scanned once over the whole section.
    std::uint64_t nextAhead = 0;
    for (std::uint64_t pos = 0; pos < n;) {
        const std::uint64_t here = s.rva + pos;
        while (known != bounds.end() && *known <= here)
            ++known;
        std::uint64_t end = n;
        if (known != bounds.end() && *known < sectionEnd)
            end = *known - s.rva;
        if (nextAhead <= pos)
            nextAhead = nextTarget(pos + 1, n);
        end = std::min(end, nextAhead);
        Piece p{static_cast<std::uint32_t>(here), 0};
        std::uint64_t h = 0;
        pieceRefs.begin.push_back(static_cast<std::uint32_t>(pieceRefs.targets.size()));
        afterTerminal = false;
        for (std::uint16_t index = 0; pos < end && index < PieceRefs::kMaxUnits; ++index) {
            const CodeUnit u = reader.next(pos, end, refs);
            if (afterTerminal && !u.filler && index != 0) {
                refs.clear();
                break; // a new function after the padding: the unit is read again as the next piece's first
            }
            for (std::uint8_t k = 0; k < u.refCount; ++k) {
                pieceRefs.targets.push_back(refs[u.refBegin + k]);
                pieceRefs.units.push_back(index | ((u.relativeRefs >> k) & 1 ? PieceRefs::kRelative : 0));
                if ((u.takenRefs >> k) & 1)
                    found.taken.push_back(refs[u.refBegin + k]);
            }
            if (u.indexedJump)
                found.jumpTables.push_back(refs[u.refBegin]);
            if (u.call) {
                const std::uint32_t target = refs[u.refBegin];
                const std::uint64_t at = s.rva + pos;
                if (target >= s.rva && target < sectionEnd)
                    called[(target - s.rva) / 64] |= std::uint64_t{1} << ((target - s.rva) % 64);
                else
                    callTargets.push_back(target); // into another section
                if (target > at && target - s.rva < end)
                    end = target - s.rva; // a function starts there: this piece ends at it
                else if (target > at && target < sectionEnd) {
                    ahead[(target - s.rva) / 64] |= std::uint64_t{1} << ((target - s.rva) % 64);
                    nextAhead = std::min<std::uint64_t>(nextAhead, target - s.rva);
                }
            }
            refs.clear();
            afterTerminal = afterTerminal || u.terminal;
            h = combine(h, u.shape);
            pos += u.length;
        }
        p.size = static_cast<std::uint32_t>(s.rva + pos - p.rva);
        pieces.push_back(p);
        hashes.push_back(combine(h, p.size));
    }
    pieceRefs.begin.push_back(static_cast<std::uint32_t>(pieceRefs.targets.size()));
    for (std::uint64_t w = 0; w < called.size(); ++w)
        for (std::uint64_t bits = called[w]; bits != 0; bits &= bits - 1)
            callTargets.push_back(static_cast<std::uint32_t>(s.rva + w * 64 + std::countr_zero(bits)));
}

} // namespace twinscope::changes
