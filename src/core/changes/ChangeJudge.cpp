#include "core/changes/ChangeJudge.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "core/changes/ByteText.h"
#include "core/changes/RangeSet.h"

namespace twinscope::changes {

namespace {

std::uint32_t gapStart(const std::variant<CodeGap, DataGap>& g)
{
    return std::visit([](const auto& gap) { return gap.at; }, g);
}

// Whether a slot of `side` holds any of the 4 bytes at `rva`.
bool inSlot(const Side& side, std::uint32_t rva)
{
    const auto it = std::lower_bound(side.slots.begin(), side.slots.end(), rva,
                                     [](const ReferenceSlot& s, std::uint32_t r) { return std::uint64_t{s.rva} + s.width <= r; });
    return it != side.slots.end() && it->rva < std::uint64_t{rva} + 4;
}

// Whether build noise lies within the 4 bytes at file offset `at`.
bool inNoise(const Side& side, std::uint64_t at)
{
    return overlapsAny(side.noise, at, at + 4);
}

// The lengths are compared first, so the ranges read from both sections are equally long. Unit
// addresses are image-relative, hence the subtraction of each section's own rva.
bool sameBytes(const SectionBytes& sa, const CodeUnit& x, const SectionBytes& sb, const CodeUnit& y)
{
    return x.length == y.length &&
           std::equal(sa.bytes.begin() + (x.rva - sa.rva), sa.bytes.begin() + (x.rva - sa.rva) + x.length,
                      sb.bytes.begin() + (y.rva - sb.rva));
}

} // namespace

void ChangeJudge::judgeAll(const SectionAlignment& aligned)
{
    tokensA_ = aligned.tokensA.get();
    tokensB_ = aligned.tokensB.get();
    const auto& pairs = aligned.pairs;
    const auto& pieceRefs = aligned.pieceRefs;
    const auto& alignedCode = aligned.alignedCode;
    const auto& alignedData = aligned.alignedData;
    const auto& gaps = aligned.gaps;
    // Now every difference can be judged. Hunks come out per section pair, in address
    // order: aligned pieces and gaps are merged by their first file's address.
    struct Work {
        std::size_t pair;
        std::uint32_t rva;
        int kind; // 0 aligned code, 1 aligned data, 2 gap
        std::size_t index;
    };
    std::vector<Work> work;
    for (std::size_t i = 0; i < alignedCode.size(); ++i)
        work.push_back({alignedCode[i].pair, alignedCode[i].a.rva, 0, i});
    for (std::size_t i = 0; i < alignedData.size(); ++i)
        work.push_back({alignedData[i].first, alignedData[i].second.first.rva, 1, i});
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        const std::size_t pair = std::visit([](const auto& g) { return g.section; }, gaps[i]);
        work.push_back({pair, gapStart(gaps[i]), 2, i});
    }
    std::stable_sort(work.begin(), work.end(), [](const Work& l, const Work& r) {
        if (l.pair != r.pair)
            return l.pair < r.pair;
        if (l.rva != r.rva)
            return l.rva < r.rva;
        return (l.kind == 2) > (r.kind == 2); // a gap goes before the piece it stands in front of
    });
    for (const Work& w : work) {
        const SectionBytes& sa = a_.sections[pairs[w.pair].first];
        const SectionBytes& sb = b_.sections[pairs[w.pair].second];
        if (w.kind == 0)
        {
            const AlignedCode& al = alignedCode[w.index];
            judgeAlignedCode(sa, sb, al.a, al.b, pieceRefs[w.pair].first, al.refsA, pieceRefs[w.pair].second, al.refsB);
        }
        else if (w.kind == 1)
            judgeAlignedData(sa, sb, alignedData[w.index].second.first, alignedData[w.index].second.second);
        else if (auto* g = std::get_if<CodeGap>(&gaps[w.index]))
            judgeCodeGap(sa, sb, *g);
        else
            judgeDataGap(sa, sb, std::get<DataGap>(gaps[w.index]));
    }
}

bool ChangeJudge::refsCorrespond(const Units& ua, const CodeUnit& x, const Units& ub, const CodeUnit& y) const
{
    // References are matched by position, the first with the first and so on, so a different
    // number of them can't correspond.
    if (x.refCount != y.refCount)
        return false;
    for (std::uint8_t k = 0; k < x.refCount; ++k)
        if (!correspondence_.corresponds(ua.refs[x.refBegin + k], ub.refs[y.refBegin + k]))
            return false;
    return true;
}

// Whether an address that both files' alike bytes name stands for something else now: the
// first file's place lined up with another one of the second file, and what lies at the second
// file's place is not what lay there (a string put in front takes the place of the one the
// code named). Places that read alike are the same, however they lined up.
bool ChangeJudge::renamed(std::uint32_t ta, std::uint32_t tb) const
{
    const auto exact = correspondence_.map().exact(ta);
    if (!exact || *exact == tb || !tokensA_ || !tokensB_ || correspondence_.corresponds(ta, tb))
        return false;
    // Inside the function that goes with the first file's: a jump whose target an edit of the
    // function moved along (code put in before it) names the same place in the code.
    if (const auto fa = a_.functions.functionOf(ta), fb = b_.functions.functionOf(tb);
        fa && fb && a_.functions.inCode(ta) && b_.functions.inCode(tb) && correspondence_.inSecond(*fa) == fb)
        return false;
    return tokensA_->targetToken(ta) != tokensB_->targetToken(tb);
}

bool ChangeJudge::anyRenamed(const Units& ua, const CodeUnit& x, const Units& ub, const CodeUnit& y) const
{
    for (std::uint8_t k = 0; k < x.refCount && k < y.refCount; ++k)
        if (renamed(ua.refs[x.refBegin + k], ub.refs[y.refBegin + k]))
            return true;
    return false;
}

// A pair of alike units: the same, moved along, or naming something else (changed).
LineKind ChangeJudge::judgePair(const SectionBytes& sa, const Units& ua, std::size_t i, const SectionBytes& sb,
                                const Units& ub, std::size_t j)
{
    const CodeUnit& x = ua.units[i];
    const CodeUnit& y = ub.units[j];
    if (sameBytes(sa, x, sb, y))
        return anyRenamed(ua, x, ub, y) ? LineKind::Deleted : LineKind::Same;
    if (refsCorrespond(ua, x, ub, y)) {
        ++moved_[a_.functions.functionOf(x.rva).value_or(0)];
        return LineKind::Moved;
    }
    return LineKind::Deleted; // stands for the changed pair
}

// Two pieces alike but for their addresses: from the addresses kept when they were cut,
// either every differing one corresponds (its instructions moved) or the piece is decoded
// again to show what changed.
void ChangeJudge::judgeAlignedCode(const SectionBytes& sa, const SectionBytes& sb, const Piece& pa, const Piece& pb,
                                   const PieceRefs& ra, std::size_t ia, const PieceRefs& rb, std::size_t ib)
{
    const auto bytesA = sa.bytes.subspan(pa.rva - sa.rva, pa.size);
    const auto bytesB = sb.bytes.subspan(pb.rva - sb.rva, pb.size);
    const std::size_t count = ra.begin[ia + 1] - ra.begin[ia];
    if (pa.size == pb.size && std::equal(bytesA.begin(), bytesA.end(), bytesB.begin())) {
        // The same bytes: nothing moved, nothing changed, unless a place they name holds
        // something else now.
        bool suspect = false;
        for (std::size_t k = 0; k < count && k < rb.begin[ib + 1] - rb.begin[ib] && !suspect; ++k)
            suspect = renamed(ra.targets[ra.begin[ia] + k], rb.targets[rb.begin[ib] + k]);
        if (!suspect)
            return;
    } else if (count == rb.begin[ib + 1] - rb.begin[ib]) {
        bool allCorrespond = true;
        std::uint64_t movedUnits = 0;
        int unit = -1;
        bool unitMoved = false;
        for (std::size_t k = 0; k < count && allCorrespond; ++k) {
            const std::uint16_t ua = ra.units[ra.begin[ia] + k], ub = rb.units[rb.begin[ib] + k];
            const std::uint32_t ta = ra.targets[ra.begin[ia] + k], tb = rb.targets[rb.begin[ib] + k];
            if (ua != ub) {
                allCorrespond = false;
                break;
            }
            if (int(ua & PieceRefs::kMaxUnits) != unit) {
                movedUnits += unitMoved;
                unit = ua & PieceRefs::kMaxUnits;
                unitMoved = false;
            }
            // Whether the stored bytes differ: relative ones by the distance to their
            // target, absolute ones by the target and the image's base.
            const bool differs = (ua & PieceRefs::kRelative) ? ta - pa.rva != tb - pb.rva
                                                            : ta != tb || a_.span.imageBase != b_.span.imageBase;
            if (differs) {
                allCorrespond = correspondence_.corresponds(ta, tb);
                unitMoved = true;
            }
        }
        movedUnits += unitMoved;
        if (allCorrespond) {
            if (movedUnits != 0)
                moved_[a_.functions.functionOf(pa.rva).value_or(0)] += movedUnits;
            return;
        }
    }
    Units ua, ub;
    decodeInto(a_, sa, pa, ua);
    decodeInto(b_, sb, pb, ub);
    if (ua.units.size() != ub.units.size())
        return; // a hash collision: nothing sound to say
    std::vector<Skeleton> lines;
    bool changed = false;
    for (std::size_t i = 0; i < ua.units.size(); ++i) {
        const LineKind k = judgePair(sa, ua, i, sb, ub, i);
        if (k == LineKind::Deleted) {
            changed = true;
            lines.push_back({LineKind::Deleted, std::int64_t(i), -1, true});
            lines.push_back({LineKind::Inserted, -1, std::int64_t(i)});
        } else {
            lines.push_back({k, std::int64_t(i), std::int64_t(i)});
        }
    }
    if (changed)
        hunks_.cutCode(sa, sb, ua, ub, lines);
}

void ChangeJudge::judgeCodeGap(const SectionBytes& sa, const SectionBytes& sb, const CodeGap& gap)
{
    Units ua, ub;
    for (const Piece& p : gap.a)
        decodeInto(a_, sa, p, ua);
    for (const Piece& p : gap.b)
        decodeInto(b_, sb, p, ub);
    std::vector<Skeleton> lines;
    // Padding (no-ops, breakpoints) that comes or goes is the alignment of what follows
    // changing, not a change of its own: it is left out.
    auto edits = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
        for (; ia < ja; ++ia)
            if (!ua.units[ia].filler)
                lines.push_back({LineKind::Deleted, std::int64_t(ia), -1});
        for (; ib < jb; ++ib)
            if (!ub.units[ib].filler)
                lines.push_back({LineKind::Inserted, -1, std::int64_t(ib)});
    };
    walkRuns(gap.runs, ua.units.size(), ub.units.size(), edits, [&](std::size_t ia, std::size_t ib) {
        const LineKind k = judgePair(sa, ua, ia, sb, ub, ib);
        if (k == LineKind::Deleted) {
            lines.push_back({LineKind::Deleted, std::int64_t(ia), -1, true});
            lines.push_back({LineKind::Inserted, -1, std::int64_t(ib)});
        } else {
            lines.push_back({k, std::int64_t(ia), std::int64_t(ib)});
        }
    });
    hunks_.cutCode(sa, sb, ua, ub, lines);
}

void ChangeJudge::judgeDataGap(const SectionBytes& sa, const SectionBytes& sb, const DataGap& g)
{
    std::vector<DataLine> sideA, sideB;
    std::vector<Skeleton> lines;
    auto push = [&](LineKind k, const DataLine* x, const DataLine* y) {
        if (x)
            sideA.push_back(*x);
        if (y)
            sideB.push_back(*y);
        lines.push_back({k, x ? std::int64_t(sideA.size() - 1) : -1, y ? std::int64_t(sideB.size() - 1) : -1});
    };
    // Alike lines side by side, shown from the first file where both have one.
    auto alike = [&](const std::vector<DataLine>& x, const std::vector<DataLine>& y) {
        for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i)
            push(LineKind::Same, i < x.size() ? &x[i] : nullptr, i < y.size() ? &y[i] : nullptr);
    };
    auto edits = [&](const std::vector<DataLine>& x, const std::vector<DataLine>& y) {
        for (const DataLine& l : x)
            push(LineKind::Deleted, &l, nullptr);
        for (const DataLine& l : y)
            push(LineKind::Inserted, nullptr, &l);
    };
    std::vector<DataLine> x, y;
    dataLines(g.a, 0, g.contextBefore, x);
    dataLines(g.b, 0, g.contextBefore, y);
    alike(x, y);
    if (!g.refined) {
        x.clear();
        y.clear();
        dataLines(g.a, g.contextBefore, g.a.size() - g.contextAfter, x);
        dataLines(g.b, g.contextBefore, g.b.size() - g.contextAfter, y);
        edits(x, y);
    } else {
        // Runs of alike units and runs of changed ones, each shown as lines of its own. A run of
        // changes that is nothing but padding coming or going is left out, as in code.
        UnitLines run;
        bool changing = false, substance = false;
        auto flush = [&] {
            std::vector<DataLine> la, lb;
            run.take(la, lb);
            if (!changing)
                alike(la, lb);
            else if (substance)
                edits(la, lb);
            substance = false;
        };
        auto add = [&](bool change, const DataUnit* ua, const DataUnit* ub) {
            if (change != changing) {
                flush();
                changing = change;
            }
            substance = substance || (ua && !isPadding(*ua)) || (ub && !isPadding(*ub));
            run.add(ua, ub);
        };
        const std::vector<DataUnit> unitsA = gapUnits(g, true, sa, chunkMasks(a_, sa, tokensA_));
        const std::vector<DataUnit> unitsB = gapUnits(g, false, sb, chunkMasks(b_, sb, tokensB_));
        walkRuns(g.runs, unitsA.size(), unitsB.size(),
                 [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
                     for (; ia < ja; ++ia)
                         add(true, &unitsA[ia], nullptr);
                     for (; ib < jb; ++ib)
                         add(true, nullptr, &unitsB[ib]);
                 },
                 [&](std::size_t i, std::size_t j) {
                     const DataUnit& ua = unitsA[i];
                     const DataUnit& ub = unitsB[j];
                     add(!unitsAlike(sa, ua, sb, ub), &ua, &ub);
                 });
        flush();
    }
    x.clear();
    y.clear();
    dataLines(g.a, g.a.size() - g.contextAfter, g.a.size(), x);
    dataLines(g.b, g.b.size() - g.contextAfter, g.b.size(), y);
    alike(x, y);
    hunks_.cutData(sa, sb, sideA, sideB, lines);
}

// Two units that lined up: alike when their bytes are, when both are zeros of about the same
// length (padding of another length), or when both are pointers that name corresponding
// addresses.
bool ChangeJudge::unitsAlike(const SectionBytes& sa, const DataUnit& x, const SectionBytes& sb, const DataUnit& y)
{
    if (x.kind != y.kind)
        return false;
    if (x.kind == DataUnitKind::Zeros) // padding of another length, or zeros that came or went
        return (x.size > y.size ? x.size - y.size : y.size - x.size) < kMaxPaddingZeros;
    const auto* pa = sa.bytes.data() + (x.rva - sa.rva);
    const auto* pb = sb.bytes.data() + (y.rva - sb.rva);
    if (x.size == y.size && std::equal(pa, pa + x.size, pb))
        return true;
    std::optional<std::uint32_t> ta, tb;
    if (x.kind == DataUnitKind::Slot) {
        ta = slotTarget(a_.slots[x.slot], pa, a_.span.imageBase, a_.span.sizeOfImage);
        tb = slotTarget(b_.slots[y.slot], pb, b_.span.imageBase, b_.span.sizeOfImage);
    } else if (x.kind == DataUnitKind::Rva) {
        ta = le32(pa);
        tb = le32(pb);
    }
    if (!ta || !tb || !correspondence_.corresponds(*ta, *tb))
        return false;
    ++movedData_;
    return true;
}

void ChangeJudge::judgeAlignedData(const SectionBytes& sa, const SectionBytes& sb, const DataChunk& x,
                                   const DataChunk& y)
{
    // The chunks are alike but for their reference slots: each slot must name corresponding
    // addresses, or hold the same bytes.
    auto slot = std::lower_bound(a_.slots.begin(), a_.slots.end(), x.rva,
                                 [](const ReferenceSlot& s, std::uint32_t r) { return s.rva < r; });
    bool changed = false;
    for (; slot != a_.slots.end() && slot->rva < x.rva + x.size; ++slot) {
        const std::uint32_t off = slot->rva - x.rva;
        if (off + slot->width > x.size || off + slot->width > y.size)
            break;
        const auto* pa = sa.bytes.data() + (x.rva - sa.rva) + off;
        const auto* pb = sb.bytes.data() + (y.rva - sb.rva) + off;
        if (std::equal(pa, pa + slot->width, pb))
            continue;
        // The second file's own slot there: a distance counts from its own base.
        const auto other = std::lower_bound(b_.slots.begin(), b_.slots.end(), y.rva + off,
                                            [](const ReferenceSlot& s, std::uint32_t r) { return s.rva < r; });
        if (other == b_.slots.end() || other->rva != y.rva + off || other->kind != slot->kind || other->width != slot->width) {
            changed = true;
            continue;
        }
        const auto ta = slotTarget(*slot, pa, a_.span.imageBase, a_.span.sizeOfImage);
        const auto tb = slotTarget(*other, pb, b_.span.imageBase, b_.span.sizeOfImage);
        if (ta && tb && correspondence_.corresponds(*ta, *tb))
            ++movedData_;
        else
            changed = true;
    }
    // Words that may be RVAs no table lists made the chunks alike by what they name: each that
    // differs must name corresponding places.
    for (std::uint32_t off = (4 - x.rva % 4) % 4; !changed && tokensA_ && tokensB_ && off + 4 <= std::min(x.size, y.size);
         off += 4) {
        const auto* pa = sa.bytes.data() + (x.rva - sa.rva) + off;
        const auto* pb = sb.bytes.data() + (y.rva - sb.rva) + off;
        if (std::equal(pa, pa + 4, pb) || inSlot(a_, x.rva + off) || inSlot(b_, y.rva + off) ||
            inNoise(a_, a_.fileOffset(sa, x.rva + off)) || inNoise(b_, b_.fileOffset(sb, y.rva + off)))
            continue;
        const std::uint32_t wa = le32(pa), wb = le32(pb);
        if ((y.rva + off) % 4 != 0 || !tokensA_->implicitRva(wa) || !tokensB_->implicitRva(wb) ||
            !correspondence_.corresponds(wa, wb))
            changed = true;
        else
            ++movedData_;
    }
    if (!changed)
        return;
    std::vector<DataLine> sideA, sideB;
    dataLines({x}, 0, 1, sideA);
    dataLines({y}, 0, 1, sideB);
    std::vector<Skeleton> lines;
    for (std::size_t i = 0; i < sideA.size(); ++i)
        lines.push_back({LineKind::Deleted, std::int64_t(i), -1});
    for (std::size_t i = 0; i < sideB.size(); ++i)
        lines.push_back({LineKind::Inserted, -1, std::int64_t(i)});
    hunks_.cutData(sa, sb, sideA, sideB, lines);
}

} // namespace twinscope::changes
