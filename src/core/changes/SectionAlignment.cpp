/*
 * Lines up two files section pair by section pair. All code is cut into pieces first, because the
 * call targets found there complete both function lists before any pair is compared. Each pair is
 * then compared as two sequences of hashes: what matches feeds the address map and is kept as
 * aligned code or data, and what lies between becomes a gap for a later judgement. Inside a code
 * gap a second comparison by instruction shape recovers finer matches. Debug sections may instead
 * only be counted byte by byte.
 */
#include "core/changes/SectionAlignment.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/changes/ChangeLimits.h"
#include "core/changes/SectionBytes.h"
#include "core/pe/NameText.h"

namespace twinscope::changes {

namespace {

ChunkMasks masks(const Side& side, const SectionBytes& s)
{
    ChunkMasks m;
    m.slots = side.slots;
    m.noise = side.noise;
    m.skipped = side.skipped;
    m.fileOffset = s.bytes.empty() ? 0 : side.fileOffset(s, s.rva);
    return m;
}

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

// Code is cut first, in every pair: the call targets found make the function lists.
std::vector<CodeCut> cutCode(Side& a, Side& b, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                             std::vector<std::pair<PieceRefs, PieceRefs>>& pieceRefs, std::vector<std::string>& notes)
{
    std::vector<CodeCut> cuts(pairs.size());
    std::vector<std::uint32_t> callsA, callsB;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const SectionBytes& sa = a.sections[pairs[k].first];
        const SectionBytes& sb = b.sections[pairs[k].second];
        // Both sides must be code; a mixed pair keeps an empty cut and is compared as data later.
        // The two tasks write to separate lists, one set for each file, so they can run at the
        // same time.
        if (sa.code && sb.code)
            inParallel(sa.bytes.size() + sb.bytes.size() >= 2 * kParallelBytes,
                       [&] { codePieces(a, sa, cuts[k].pa, cuts[k].ha, pieceRefs[k].first, callsA); },
                       [&] { codePieces(b, sb, cuts[k].pb, cuts[k].hb, pieceRefs[k].second, callsB); });
    }
    // Targets are handed over only after every pair is cut, as a call in one section can lead into
    // another.
    a.functions.addCallTargets(callsA);
    b.functions.addCallTargets(callsB);
    a.functions.finish();
    b.functions.finish();
    if (a.functions.truncated() || b.functions.truncated())
        notes.push_back("more functions than " + std::to_string(kMaxFunctionStarts) + ": the rest are not told apart");
    return cuts;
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

// How far a section reaches in the image as loaded: its virtual size rounded up to the section
// alignment, so that the bytes past its virtual size in its last page (a linker's end markers
// point there) are the same place in both files. A section alignment that is no power of two
// between 512 bytes and 64 KiB is not trusted.
std::uint32_t pageExtent(const Side& side, const SectionBytes& s)
{
    const std::uint32_t align = side.image.sectionAlignment();
    if (align < 0x200 || align > 0x10000 || (align & (align - 1)) != 0)
        return s.virtualSize;
    // Rounds up in 64 bits, where the sum cannot wrap: a virtual size of 0x1234 with alignment
    // 0x1000 reaches 0x2000. The cap below keeps the section's end within 32-bit RVAs.
    const std::uint64_t rounded = (std::uint64_t{s.virtualSize} + align - 1) / align * align;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, 0xFFFFFFFFu - s.rva));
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
    // The headers are at RVA 0 in both files, so they map onto themselves as far as both have
    // them.
    map.addSection(0, 0, std::min(a.image.sizeOfHeaders(), b.image.sizeOfHeaders()));
    // Sized before cutCode(), which writes to the entries by pair index.
    out.pieceRefs.resize(pairs.size());
    std::vector<CodeCut> cuts = cutCode(a, b, pairs, out.pieceRefs, notes);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const SectionBytes& sa = a.sections[pairs[k].first];
        const SectionBytes& sb = b.sections[pairs[k].second];
        // Done before the debug check, so that addresses in skipped debug sections are mapped too.
        map.addSection(sa.rva, sb.rva, std::max(pageExtent(a, sa), pageExtent(b, sb)));
        if (!debugInfo && (sa.debug || sb.debug)) {
            if (const auto d = debugDifference(sa, sb))
                debug.push_back(*d);
            continue;
        }
        if (sa.code && sb.code) {
            const std::vector<Piece>& pa = cuts[k].pa;
            const std::vector<Piece>& pb = cuts[k].pb;
            const auto runs = diffSequences(cuts[k].ha, cuts[k].hb);
            // Receives the unmatched pieces [ia, ja) of the first file and [ib, jb) of the second;
            // either range may be empty when code exists on one side only.
            auto gap = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
                CodeGap g;
                g.section = k;
                // Takes the RVA of the piece at the gap's start, else the end of the last piece,
                // else the section's start. After a last piece at 0x1F00 of size 0x80, code added
                // at the end is placed at 0x1F80.
                g.at = ia < pa.size() ? pa[ia].rva : ia > 0 ? pa[ia - 1].rva + pa[ia - 1].size : sa.rva;
                for (std::size_t i = ia; i < ja; ++i)
                    decodeInto(a, sa, pa[i], g.a);
                for (std::size_t j = ib; j < jb; ++j)
                    decodeInto(b, sb, pb[j], g.b);
                g.runs = diffSequences(g.a.shapes, g.b.shapes);
                // The gap callback is empty because g.runs already records what did not match;
                // only the matching instructions are needed here.
                walkRuns(g.runs, g.a.units.size(), g.b.units.size(), [](auto...) {},
                         [&](std::size_t i, std::size_t j) {
                             const CodeUnit& ua = g.a.units[i];
                             const CodeUnit& ub = g.b.units[j];
                             map.addPiece(ua.rva, ub.rva, ua.length);
                             correspondence.vote(ua.rva, ub.rva);
                         });
                out.gaps.emplace_back(std::move(g));
            };
            walkRuns(runs, pa.size(), pb.size(), gap, [&](std::size_t i, std::size_t j) {
                // The smaller size keeps the mapping inside both pieces.
                map.addPiece(pa[i].rva, pb[j].rva, std::min(pa[i].size, pb[j].size));
                correspondence.pairFunctions(pa[i].rva, pb[j].rva);
                // The indices i and j are kept because the targets stay behind in pieceRefs, while
                // the cut itself is released below.
                out.alignedCode.push_back({k, pa[i], pb[j], i, j});
            });
            cuts[k] = {}; // only the pieces that line up are kept, in alignedCode
        } else {
            // Also reached when only one side is code: both are then compared as plain chunks.
            const auto ca = chunkSection(sa, masks(a, sa));
            const auto cb = chunkSection(sb, masks(b, sb));
            std::vector<std::uint64_t> ha, hb;
            for (const DataChunk& c : ca)
                ha.push_back(c.hash);
            for (const DataChunk& c : cb)
                hb.push_back(c.hash);
            const auto runs = diffSequences(ha, hb);
            auto gap = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
                DataGap g;
                g.section = k;
                g.at = ia < ca.size() ? ca[ia].rva : ia > 0 ? ca[ia - 1].rva + ca[ia - 1].size : sa.rva;
                // Both files get the same number of context chunks, so the side nearer its
                // section's start decides: with context 3, ia 1 and ib 5 it is 1.
                const std::size_t before = std::min({context, ia, ib});
                // The same rule towards the end, by the chunks left after the gap on each side.
                const std::size_t after = std::min({context, ca.size() - ja, cb.size() - jb});
                g.a.assign(ca.begin() + std::ptrdiff_t(ia - before), ca.begin() + std::ptrdiff_t(ja + after));
                g.b.assign(cb.begin() + std::ptrdiff_t(ib - before), cb.begin() + std::ptrdiff_t(jb + after));
                g.contextBefore = before;
                g.contextAfter = after;
                out.gaps.emplace_back(std::move(g));
            };
            walkRuns(runs, ca.size(), cb.size(), gap, [&](std::size_t i, std::size_t j) {
                map.addPiece(ca[i].rva, cb[j].rva, std::min(ca[i].size, cb[j].size));
                // The chunks are stored as values, since ca and cb end with this pass of the loop.
                out.alignedData.push_back({k, {ca[i], cb[j]}});
            });
        }
    }
    return out;
}

} // namespace twinscope::changes
