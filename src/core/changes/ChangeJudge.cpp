/*
 * Decides what each difference between two aligned images amounts to: nothing, something that
 * merely moved, or a change to show. judgeAll puts aligned pieces and gaps into one order and
 * hands each to the judge for its kind. The judges ask correspondence_ whether differing
 * references name matching addresses. Matches raise the moved counts, while changes become line
 * skeletons that hunks_ cuts into hunks.
 */
#include "core/changes/ChangeJudge.h"

#include <algorithm>
#include <variant>
#include <vector>

namespace twinscope::changes {

namespace {

std::uint32_t gapStart(const std::variant<CodeGap, DataGap>& g)
{
    return std::visit([](const auto& gap) { return gap.at; }, g);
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
        // Position in the vector that kind selects: alignedCode, alignedData or gaps.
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
        // True sorts first here, so a gap at 0x1200 comes before a piece at 0x1200. Aligned code
        // and data at the same address compare equal and keep the order they were added in, code
        // first.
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

// A pair of alike units: the same, moved along, or naming something else (changed).
LineKind ChangeJudge::judgePair(const SectionBytes& sa, const Units& ua, std::size_t i, const SectionBytes& sb,
                                const Units& ub, std::size_t j)
{
    const CodeUnit& x = ua.units[i];
    const CodeUnit& y = ub.units[j];
    // Equal bytes settle the matter before any reference is looked at. The references are compared
    // just for units whose bytes differ.
    if (sameBytes(sa, x, sb, y))
        return LineKind::Same;
    if (refsCorrespond(ua, x, ub, y)) {
        // Moved units are counted per function of the first file; those for which no function is
        // found share the entry 0.
        ++moved_[a_.functions.functionOf(x.rva).value_or(0)];
        return LineKind::Moved;
    }
    // Callers must not push this value as a single line: they turn it into a Deleted line and an
    // Inserted one.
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
    if (pa.size == pb.size && std::equal(bytesA.begin(), bytesA.end(), bytesB.begin()))
        return; // the same bytes: nothing moved, nothing changed
    // begin holds running offsets, so piece ia owns the entries from begin[ia] up to begin[ia +
    // 1]. With offsets 0, 3, 5, piece 1 has two references, at 3 and 4. Differing counts skip the
    // quick check and go straight to decoding.
    const std::size_t count = ra.begin[ia + 1] - ra.begin[ia];
    if (count == rb.begin[ib + 1] - rb.begin[ib]) {
        bool allCorrespond = true;
        // Kept apart from moved_ until every reference has passed: if one fails, the decoding
        // below counts the moved units itself through judgePair, and they would be counted twice.
        std::uint64_t movedUnits = 0;
        int unit = -1;
        bool unitMoved = false;
        for (std::size_t k = 0; k < count && allCorrespond; ++k) {
            const std::uint16_t ua = ra.units[ra.begin[ia] + k], ub = rb.units[rb.begin[ib] + k];
            const std::uint32_t ta = ra.targets[ra.begin[ia] + k], tb = rb.targets[rb.begin[ib] + k];
            // Each entry packs the unit's number with the relative flag, so this one comparison
            // requires both to agree.
            if (ua != ub) {
                allCorrespond = false;
                break;
            }
            // Entries of one unit follow each other, and a unit counts once however many of its
            // references differ. For differing references in units 4, 4 and 7, unit 4 is added on
            // reaching 7, and unit 7 after the loop, giving 2.
            if (int(ua & PieceRefs::kMaxUnits) != unit) {
                movedUnits += unitMoved;
                unit = ua & PieceRefs::kMaxUnits;
                unitMoved = false;
            }
            // Whether the stored bytes differ: relative ones by the distance to their
            // target, absolute ones by the target and the image's base.
            const bool differs = (ua & PieceRefs::kRelative) ? ta - pa.rva != tb - pb.rva
                                                            : ta != tb || a_.span.imageBase != b_.span.imageBase;
            // For a relative reference, target 0x1800 from a piece at 0x1000 and target 0x2800
            // from one at 0x2000 are both 0x800 away, so nothing differs and the targets aren't
            // checked. Unsigned wrap-around keeps this right for targets before the piece.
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
        // The pieces were aligned as wholes, so units are paired simply by index.
        const LineKind k = judgePair(sa, ua, i, sb, ub, i);
        if (k == LineKind::Deleted) {
            changed = true;
            // The trailing true marks a deletion whose counterpart is the insertion right after
            // it. Plain deletions elsewhere leave it out.
            lines.push_back({LineKind::Deleted, std::int64_t(i), -1, true});
            lines.push_back({LineKind::Inserted, -1, std::int64_t(i)});
        } else {
            lines.push_back({k, std::int64_t(i), std::int64_t(i)});
        }
    }
    // Unchanged lines are collected too, as context for the cut, but a piece with none but same or
    // moved units yields no hunk.
    if (changed)
        hunks_.cutCode(sa, sb, ua, ub, lines);
}

void ChangeJudge::judgeCodeGap(const SectionBytes& sa, const SectionBytes& sb, const CodeGap& g)
{
    std::vector<Skeleton> lines;
    // Padding (no-ops, breakpoints) that comes or goes is the alignment of what follows
    // changing, not a change of its own: it is left out.
    auto edits = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
        // Ranges are half-open, and all deletions go before the insertions: units 3 to 5 against 3
        // to 4 give deletions of 3 and 4, then an insertion of 3.
        for (; ia < ja; ++ia)
            if (!g.a.units[ia].filler)
                lines.push_back({LineKind::Deleted, std::int64_t(ia), -1});
        for (; ib < jb; ++ib)
            if (!g.b.units[ib].filler)
                lines.push_back({LineKind::Inserted, -1, std::int64_t(ib)});
    };
    // Units inside matched runs are still judged one by one, since being alike leaves room for
    // references that name something else.
    walkRuns(g.runs, g.a.units.size(), g.b.units.size(), edits, [&](std::size_t ia, std::size_t ib) {
        const LineKind k = judgePair(sa, g.a, ia, sb, g.b, ib);
        if (k == LineKind::Deleted) {
            lines.push_back({LineKind::Deleted, std::int64_t(ia), -1, true});
            lines.push_back({LineKind::Inserted, -1, std::int64_t(ib)});
        } else {
            lines.push_back({k, std::int64_t(ia), std::int64_t(ib)});
        }
    });
    // No check for changes comes first, unlike for aligned pieces: once filler is left out, the
    // lines may hold no change or be empty.
    hunks_.cutCode(sa, sb, g.a, g.b, lines);
}

void ChangeJudge::judgeDataGap(const SectionBytes& sa, const SectionBytes& sb, const DataGap& g)
{
    std::vector<DataLine> la, lb;
    std::vector<Skeleton> lines;
    // Context before: the alike chunks, shown from the first file.
    std::vector<DataLine> before, after;
    // Both chunk lists are laid out as context, differing chunks, context. With 6 chunks, 1 before
    // and 2 after, the context is 0 to 1 and 4 to 6, and the difference 1 to 4. The two context
    // counts together must not exceed either list's size, or the unsigned subtractions would wrap.
    dataLines(g.a, 0, g.contextBefore, before);
    dataLines(g.a, g.a.size() - g.contextAfter, g.a.size(), after);
    dataLines(g.a, g.contextBefore, g.a.size() - g.contextAfter, la);
    dataLines(g.b, g.contextBefore, g.b.size() - g.contextAfter, lb);
    std::vector<DataLine> contextB;
    dataLines(g.b, 0, g.contextBefore, contextB);
    std::vector<DataLine> afterB;
    dataLines(g.b, g.b.size() - g.contextAfter, g.b.size(), afterB);
    std::vector<DataLine> sideA, sideB;
    auto push = [&](LineKind k, const DataLine* x, const DataLine* y) {
        // Both sides grow together, with a blank line standing in for a missing one, so a row has
        // the same index in sideA and sideB. The skeleton holds -1 for the side that is missing.
        sideA.push_back(x ? *x : DataLine{});
        sideB.push_back(y ? *y : DataLine{});
        lines.push_back({k, x ? std::int64_t(sideA.size() - 1) : -1, y ? std::int64_t(sideB.size() - 1) : -1});
    };
    // The first file's lines set the number of context rows; a row without a counterpart in the
    // second file gets a blank there.
    for (std::size_t i = 0; i < before.size(); ++i)
        push(LineKind::Same, &before[i], i < contextB.size() ? &contextB[i] : nullptr);
    for (const DataLine& l : la)
        push(LineKind::Deleted, &l, nullptr);
    for (const DataLine& l : lb)
        push(LineKind::Inserted, nullptr, &l);
    for (std::size_t i = 0; i < after.size(); ++i)
        push(LineKind::Same, &after[i], i < afterB.size() ? &afterB[i] : nullptr);
    hunks_.cutData(sa, sb, sideA, sideB, lines);
}

void ChangeJudge::judgeAlignedData(const SectionBytes& sa, const SectionBytes& sb, const DataChunk& x,
                                   const DataChunk& y)
{
    // The chunks are alike but for their reference slots: each slot must name corresponding
    // addresses, or hold the same bytes.
    auto slot = std::lower_bound(a_.slots.begin(), a_.slots.end(), x.rva,
                                 [](const ReferenceSlot& s, std::uint32_t r) { return s.rva < r; });
    bool changed = false;
    // Slots come from the first file and must be sorted by address for the search above. Each is
    // read at the same offset in both chunks: a slot at 0x5010 in a chunk at 0x5000 is compared
    // with 0x6010 when the other chunk starts at 0x6000.
    for (; slot != a_.slots.end() && slot->rva < x.rva + x.size; ++slot) {
        const std::uint32_t off = slot->rva - x.rva;
        // Keeps the reads below inside both chunks.
        if (off + slot->width > x.size || off + slot->width > y.size)
            break;
        const auto* pa = sa.bytes.data() + (x.rva - sa.rva) + off;
        const auto* pb = sb.bytes.data() + (y.rva - sb.rva) + off;
        if (std::equal(pa, pa + slot->width, pb))
            continue;
        // Each side is resolved against its own image's base and size, so a rebased image can hold
        // different bytes for a corresponding address. Where either side yields no target, the
        // slot counts as changed.
        const auto ta = slotTarget(*slot, pa, a_.span.imageBase, a_.span.sizeOfImage);
        const auto tb = slotTarget(*slot, pb, b_.span.imageBase, b_.span.sizeOfImage);
        if (ta && tb && correspondence_.corresponds(*ta, *tb))
            ++movedData_;
        else
            changed = true;
    }
    if (!changed)
        return;
    // One changed slot shows the whole chunk, all old lines followed by all new ones. Slots that
    // did correspond stay counted in movedData_.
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
