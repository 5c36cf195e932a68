#include "core/changes/SectionAlignment.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "core/changes/ChangeLimits.h"
#include "core/changes/DataVotes.h"
#include "core/changes/SectionBytes.h"
#include "core/pe/NameText.h"

namespace twinscope::changes {

ChunkMasks chunkMasks(const Side& side, const SectionBytes& s, const SlotTokens* tokens)
{
    ChunkMasks m;
    m.tokens = tokens;
    m.slots = side.slots;
    m.noise = side.noise;
    m.skipped = side.skipped;
    m.fileOffset = s.bytes.empty() ? 0 : side.fileOffset(s, s.rva);
    return m;
}

std::vector<DataUnit> gapUnits(const DataGap& g, bool first, const SectionBytes& s, const ChunkMasks& masks)
{
    const std::vector<DataChunk>& chunks = first ? g.a : g.b;
    return dataUnits(s, std::span<const DataChunk>(chunks).subspan(g.contextBefore, chunks.size() - g.contextBefore - g.contextAfter),
                     masks);
}

namespace {

// The limit of 64 counts whatever is already in `notes`, not just the lines added here.
void noteUnpaired(const Side& a, const Side& b, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                  std::vector<std::string>& notes)
{
    std::vector<bool> inA(a.sections.size()), inB(b.sections.size());
    for (const auto& [i, j] : pairs) {
        inA[i] = true;
        inB[j] = true;
    }
    for (std::size_t i = 0; i < inA.size() && notes.size() < 64; ++i)
        if (!inA[i])
            notes.push_back("section " + pe::shownName(a.sections[i].name) + " is in the first file only");
    for (std::size_t j = 0; j < inB.size() && notes.size() < 64; ++j)
        if (!inB[j])
            notes.push_back("section " + pe::shownName(b.sections[j].name) + " is in the second file only");
}

// The pieces and hashes of one section pair. Both lists of a side must stay parallel, since runs
// found in the hashes are used to index the pieces.
struct CodeCut {
    std::vector<Piece> pa, pb;
    std::vector<std::uint64_t> ha, hb;
};

// Where the pointers stored in the image (relocated, so the loader fixes them wherever it puts
// the image) point; those into code name functions: callbacks, tables of functions, vtables.
// Tables that a jump picks its target from by an index hold places inside one function: their
// entries, the slots from such a table's start on that follow one another, are left out, up to
// one that names a function known otherwise (a table of functions just behind).
std::vector<std::uint32_t> pointedTargets(const Side& side, std::vector<std::uint32_t> jumpTables,
                                          std::vector<std::uint32_t> calls)
{
    std::sort(jumpTables.begin(), jumpTables.end());
    std::sort(calls.begin(), calls.end());
    const auto& known = side.functions.boundaries();
    std::vector<std::uint32_t> out;
    bool inTable = false;
    std::uint64_t end = 0;
    for (const ReferenceSlot& slot : side.slots) {
        if (slot.kind != SlotKind::VirtualAddress)
            continue;
        const auto value = side.layout.le(slot.rva, slot.width);
        const bool named = value && *value >= side.span.imageBase && *value - side.span.imageBase < side.span.sizeOfImage;
        const auto target = named ? static_cast<std::uint32_t>(*value - side.span.imageBase) : 0;
        const bool function = named && (std::binary_search(calls.begin(), calls.end(), target) ||
                                         std::binary_search(known.begin(), known.end(), target));
        inTable = std::binary_search(jumpTables.begin(), jumpTables.end(), slot.rva) ||
                  (inTable && slot.rva == end && !function);
        end = std::uint64_t{slot.rva} + slot.width;
        if (named && !inTable)
            out.push_back(target);
    }
    return out;
}

// Code is cut first, in every pair: the call targets found make the function lists.
std::vector<CodeCut> cutCode(Side& a, Side& b, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                             std::vector<std::pair<PieceRefs, PieceRefs>>& pieceRefs, std::vector<std::string>& notes)
{
    std::vector<CodeCut> cuts(pairs.size());
    FoundInCode foundA, foundB;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const SectionBytes& sa = a.sections[pairs[k].first];
        const SectionBytes& sb = b.sections[pairs[k].second];
        if (sa.code && sb.code)
            inParallel(sa.bytes.size() + sb.bytes.size() >= 2 * kParallelBytes,
                       [&] { codePieces(a, sa, cuts[k].pa, cuts[k].ha, pieceRefs[k].first, foundA); },
                       [&] { codePieces(b, sb, cuts[k].pb, cuts[k].hb, pieceRefs[k].second, foundB); });
    }
    for (auto [side, found] : {std::pair{&a, &foundA}, std::pair{&b, &foundB}}) {
        side->functions.addCallTargets(found->calls);
        side->functions.addReferencedStarts(found->taken);
        side->functions.addReferencedStarts(pointedTargets(*side, std::move(found->jumpTables), found->calls));
    }
    a.functions.finish();
    b.functions.finish();
    if (a.functions.truncated() || b.functions.truncated())
        notes.push_back("more functions than " + std::to_string(kMaxFunctionStarts) + ": the rest are not told apart");
    return cuts;
}

// Every code piece of one file with its hash, sorted by RVA: what pointers into code are
// known by.
std::vector<PieceShape> pieceShapes(const std::vector<CodeCut>& cuts, bool first)
{
    std::vector<PieceShape> out;
    for (const CodeCut& c : cuts) {
        const auto& pieces = first ? c.pa : c.pb;
        const auto& hashes = first ? c.ha : c.hb;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            out.push_back({pieces[i].rva, pieces[i].size, hashes[i]});
    }
    std::sort(out.begin(), out.end(), [](const PieceShape& l, const PieceShape& r) { return l.rva < r.rva; });
    return out;
}

std::uint64_t bytesOf(std::span<const DataChunk> chunks)
{
    std::uint64_t n = 0;
    for (const DataChunk& c : chunks)
        n += c.size;
    return n;
}

// How many bytes of two sections of debug information differ: byte by byte over the length
// both have, plus what only the longer one has. Nothing when they are alike.
std::optional<DebugDifference> debugDifference(const SectionBytes& a, const SectionBytes& b)
{
    const std::size_t common = std::min(a.bytes.size(), b.bytes.size());
    // Starts with the tail only the longer section has: sizes of 5000 and 4000 begin at 1000, and
    // differing bytes in the first 4000 are added.
    std::uint64_t differing = std::max(a.bytes.size(), b.bytes.size()) - common;
    // In blocks, so that long alike stretches cost one compare each.
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < common; at += kBlock) {
        const std::size_t n = std::min(kBlock, common - at);
        if (std::memcmp(a.bytes.data() + at, b.bytes.data() + at, n) == 0)
            continue;
        for (std::size_t i = at; i < at + n; ++i)
            differing += a.bytes[i] != b.bytes[i] ? 1 : 0;
    }
    if (differing == 0)
        return std::nullopt;
    return DebugDifference{a.name, differing, a.bytes.size(), b.bytes.size()};
}

} // namespace

SectionAlignment alignSections(Side& a, Side& b, std::size_t context, bool debugInfo, Correspondence& correspondence,
                               std::vector<std::string>& notes, std::vector<DebugDifference>& debug)
{
    SectionAlignment out;
    out.pairs = pairSections(a.sections, b.sections);
    const auto& pairs = out.pairs;
    noteUnpaired(a, b, pairs, notes);
    AddressMap& map = correspondence.map();
    map.addSection(0, 0, std::min(a.image.sizeOfHeaders(), b.image.sizeOfHeaders()));
    out.pieceRefs.resize(pairs.size());
    std::vector<CodeCut> cuts = cutCode(a, b, pairs, out.pieceRefs, notes);
    out.tokensA = std::make_unique<SlotTokens>(a, pieceShapes(cuts, true));
    out.tokensB = std::make_unique<SlotTokens>(b, pieceShapes(cuts, false));
    const SlotTokens& tokensA = *out.tokensA;
    const SlotTokens& tokensB = *out.tokensB;
    DataVotes votes(a, b);
    // What lining the data gaps up finer may cost, all of them together.
    DiffBudget refine{kRefineStepsFloor};
    for (const Side* side : {&a, &b})
        for (const SectionBytes& s : side->sections)
            if (!s.code)
                refine.left += kRefineStepsPerByte * s.bytes.size();
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const SectionBytes& sa = a.sections[pairs[k].first];
        const SectionBytes& sb = b.sections[pairs[k].second];
        map.addSection(sa.rva, sb.rva, std::max(pageExtent(a.image, sa), pageExtent(b.image, sb)));
        if (!debugInfo && (sa.debug || sb.debug)) {
            if (const auto d = debugDifference(sa, sb))
                debug.push_back(*d);
            continue;
        }
        if (sa.code && sb.code) {
            const std::vector<Piece>& pa = cuts[k].pa;
            const std::vector<Piece>& pb = cuts[k].pb;
            const auto runs = diffSequences(cuts[k].ha, cuts[k].hb);
            auto gap = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
                CodeGap g;
                g.section = k;
                g.at = ia < pa.size() ? pa[ia].rva : ia > 0 ? pa[ia - 1].rva + pa[ia - 1].size : sa.rva;
                g.a.assign(pa.begin() + std::ptrdiff_t(ia), pa.begin() + std::ptrdiff_t(ja));
                g.b.assign(pb.begin() + std::ptrdiff_t(ib), pb.begin() + std::ptrdiff_t(jb));
                Units ua, ub;
                for (const Piece& p : g.a)
                    decodeInto(a, sa, p, ua);
                for (const Piece& p : g.b)
                    decodeInto(b, sb, p, ub);
                g.runs = diffSequences(ua.shapes, ub.shapes);
                walkRuns(g.runs, ua.units.size(), ub.units.size(), [](auto...) {},
                         [&](std::size_t i, std::size_t j) {
                             const CodeUnit& x = ua.units[i];
                             const CodeUnit& y = ub.units[j];
                             map.addPiece(x.rva, y.rva, x.length);
                             correspondence.vote(x.rva, y.rva);
                             votes.vote(ua, x, ub, y);
                         });
                out.gaps.emplace_back(std::move(g));
            };
            const PieceRefs& ra = out.pieceRefs[k].first;
            const PieceRefs& rb = out.pieceRefs[k].second;
            std::size_t alike = 0; // reserved whole: the list is the largest the alignment keeps
            for (const CommonRun& r : runs)
                alike += r.length;
            out.alignedCode.reserve(out.alignedCode.size() + alike);
            walkRuns(runs, pa.size(), pb.size(), gap, [&](std::size_t i, std::size_t j) {
                map.addPiece(pa[i].rva, pb[j].rva, std::min(pa[i].size, pb[j].size));
                correspondence.pairFunctions(pa[i].rva, pb[j].rva);
                out.alignedCode.push_back({k, pa[i], pb[j], i, j});
                if (ra.begin[i + 1] - ra.begin[i] == rb.begin[j + 1] - rb.begin[j])
                    for (std::uint32_t n = 0; n < ra.begin[i + 1] - ra.begin[i]; ++n)
                        votes.vote(ra.targets[ra.begin[i] + n], rb.targets[rb.begin[j] + n], pa[i].rva);
            });
            cuts[k] = {}; // only the pieces that line up are kept, in alignedCode
        } else {
            const ChunkMasks ma = chunkMasks(a, sa, &tokensA), mb = chunkMasks(b, sb, &tokensB);
            const auto ca = chunkSection(sa, ma);
            const auto cb = chunkSection(sb, mb);
            std::vector<std::uint64_t> ha, hb;
            for (const DataChunk& c : ca)
                ha.push_back(c.hash);
            for (const DataChunk& c : cb)
                hb.push_back(c.hash);
            const auto runs = diffSequences(ha, hb);
            std::size_t runBefore = 0; // chunks alike just before the gap
            auto gap = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
                DataGap g;
                g.section = k;
                g.at = ia < ca.size() ? ca[ia].rva : ia > 0 ? ca[ia - 1].rva + ca[ia - 1].size : sa.rva;
                // The context is what lined up next to the gap, never another gap's chunks.
                const std::size_t before = std::min(context, runBefore);
                const auto next = std::lower_bound(runs.begin(), runs.end(), ja,
                                                   [](const CommonRun& r, std::size_t at) { return r.a < at; });
                const std::size_t after =
                    next != runs.end() && next->a == ja && next->b == jb ? std::min(context, next->length) : 0;
                g.a.assign(ca.begin() + std::ptrdiff_t(ia - before), ca.begin() + std::ptrdiff_t(ja + after));
                g.b.assign(cb.begin() + std::ptrdiff_t(ib - before), cb.begin() + std::ptrdiff_t(jb + after));
                g.contextBefore = before;
                g.contextAfter = after;
                const std::span<const DataChunk> innerA(ca.data() + ia, ja - ia), innerB(cb.data() + ib, jb - ib);
                if (bytesOf(innerA) <= kMaxRefinedBytes && bytesOf(innerB) <= kMaxRefinedBytes && refine.left != 0) {
                    g.refined = true;
                    // As the judge reads them again.
                    const std::vector<DataUnit> ua = gapUnits(g, true, sa, ma), ub = gapUnits(g, false, sb, mb);
                    g.runs = alignUnits(ua, ub, refine);
                    walkRuns(g.runs, ua.size(), ub.size(), [](auto...) {}, [&](std::size_t i, std::size_t j) {
                        map.addPiece(ua[i].rva, ub[j].rva, std::min(ua[i].size, ub[j].size));
                    });
                }
                out.gaps.emplace_back(std::move(g));
            };
            walkRuns(runs, ca.size(), cb.size(), [&](auto... at) {
                gap(at...);
                runBefore = 0;
            }, [&](std::size_t i, std::size_t j) {
                map.addPiece(ca[i].rva, cb[j].rva, std::min(ca[i].size, cb[j].size));
                out.alignedData.push_back({k, {ca[i], cb[j]}});
                ++runBefore;
            });
        }
    }
    votes.into(map);
    return out;
}

} // namespace twinscope::changes
