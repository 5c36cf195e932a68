#include "core/changes/FindChanges.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <bit>
#include <set>
#include <thread>
#include <unordered_map>
#include <variant>

#include "core/changes/AddressMap.h"
#include "core/changes/ChangeLimits.h"
#include "core/changes/DataChunks.h"
#include "core/changes/FunctionRanges.h"
#include "core/changes/Hash.h"
#include "core/changes/ImportNames.h"
#include "core/changes/InstructionStream.h"
#include "core/changes/ReferenceSlots.h"
#include "core/changes/SectionBytes.h"
#include "core/changes/SequenceDiff.h"
#include "core/compare/InstructionFormatter.h"
#include "core/pe/HexText.h"
#include "core/pe/NameText.h"
#include "core/pe/NoiseRanges.h"
#include "core/pe/OffsetMeaning.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::changes {

namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Everything about one file that the comparison looks up.
struct Side {
    explicit Side(const pe::PeImage& img)
        : image(img), span{img.imageBase, img.sizeOfImage(), img.arch}, sections(sectionBytes(img)),
          decoder(span), functions(img, sections), slots(referenceSlots(img)),
          imports(importSlotNames(img)), layout(img)
    {
        for (const pe::NoiseRange& r : pe::noiseRanges(img))
            noise.emplace_back(r.offset, r.end());
        std::sort(noise.begin(), noise.end());
        // The relocations follow the code about; what they say is compared where they point.
        if (img.directorySize(5) != 0)
            skipped.emplace_back(img.directoryRva(5), std::uint64_t{img.directoryRva(5)} + img.directorySize(5));
    }

    std::uint64_t va(std::uint32_t rva) const { return span.imageBase + rva; }
    int addressDigits() const { return image.arch == pe::Arch::Pe32Plus ? 16 : 8; }
    std::uint64_t fileOffset(const SectionBytes& s, std::uint32_t rva) const
    {
        return static_cast<std::uint64_t>(s.bytes.data() - image.file->lazyBytes().data()) + (rva - s.rva);
    }
    std::string functionName(std::uint32_t rva) const
    {
        const auto start = functions.functionOf(rva);
        if (!start)
            return {};
        const std::string name = functions.exportName(*start);
        return !name.empty() ? pe::shownName(name) : "function at " + pe::hexUpper(va(*start), addressDigits());
    }
    const std::string* importAt(std::uint32_t rva) const
    {
        auto it = std::lower_bound(imports.begin(), imports.end(), rva, [](const auto& e, std::uint32_t r) { return e.first < r; });
        return it != imports.end() && it->first == rva ? &it->second : nullptr;
    }

    const pe::PeImage& image;
    ImageSpan span;
    std::vector<SectionBytes> sections;
    InstructionDecoder decoder;
    FunctionRanges functions;
    std::vector<ReferenceSlot> slots;
    std::vector<std::pair<std::uint32_t, std::string>> imports;
    pe::VirtualImage layout;
    Ranges noise;   // file offsets
    Ranges skipped; // RVAs
};

// Runs `first` here and `second` on a thread of its own when `together`, else one after the
// other; an exception from either comes out here, once both are done.
template <class First, class Second>
void inParallel(bool together, First&& first, Second&& second)
{
    if (!together) {
        first();
        second();
        return;
    }
    std::exception_ptr failed;
    std::thread helper([&] {
        try {
            second();
        } catch (...) {
            failed = std::current_exception();
        }
    });
    try {
        first();
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    if (failed)
        std::rethrow_exception(failed);
}

// Sections this large are cut into pieces for both files at once.
constexpr std::size_t kParallelBytes = std::size_t{1} << 20;

// Code cut at function boundaries, each piece known by the hash of its instructions' shapes.
struct Piece {
    std::uint32_t rva = 0, size = 0;
};

struct Units {
    std::vector<CodeUnit> units;
    std::vector<std::uint32_t> refs;
    std::vector<std::uint64_t> shapes;
};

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
        return u;
    }

private:
    const Side& side_;
    const SectionBytes& s_;
    std::vector<ReferenceSlot>::const_iterator slot_;
};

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

// The addresses the units of each piece name, kept from the one pass that cuts the pieces, so
// that pieces which line up can be judged without decoding them again.
struct PieceRefs {
    static constexpr std::uint16_t kRelative = 0x8000; // in `units`: named relative to the instruction
    static constexpr std::uint16_t kMaxUnits = 0x7FFF; // units per piece: a longer function is cut

    std::vector<std::uint32_t> targets;
    std::vector<std::uint16_t> units; // the unit (its index in the piece) that names each target
    std::vector<std::uint32_t> begin; // per piece: its first entry; one more at the end
};

// Cuts a code section into pieces, each a function or a part of one: at the starts and ends
// known beforehand, at the targets of calls seen earlier in the section, and after a return
// or jump with the padding behind it, where compilers end functions. The rules look at the
// code alone, so that code alike in two files is cut alike. Every call target seen is kept
// for the function list.
void codePieces(const Side& side, const SectionBytes& s, std::vector<Piece>& pieces, std::vector<std::uint64_t>& hashes,
                PieceRefs& pieceRefs, std::vector<std::uint32_t>& callTargets)
{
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
            }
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

// A line of a hunk before its text is made: which unit (or data bytes) of each file it shows.
struct Skeleton {
    LineKind kind;
    std::int64_t a = -1, b = -1; // unit or byte index on each side; -1: none
    bool paired = false;         // Deleted: changed into the Inserted line that follows
};

struct CodeGap {
    std::size_t section = 0; // pair index
    std::uint32_t at = 0;    // where it lies in the first file (where its lines go, if it has none)
    Units a, b;
    std::vector<CommonRun> runs;
};

struct DataGap {
    std::size_t section = 0;
    std::uint32_t at = 0;
    std::vector<DataChunk> a, b; // the chunks of each file between the alike ones, with context
    std::size_t contextBefore = 0, contextAfter = 0;
};

class Finder {
public:
    Finder(const pe::PeImage& a, const pe::PeImage& b, std::size_t context)
        : sides_(makeSides(a, b)), a_(*sides_.first), b_(*sides_.second), context_(context)
    {
    }

    ChangeSet run()
    {
        const auto pairs = pairSections(a_.sections, b_.sections);
        noteUnpaired(pairs);
        map_.addSection(0, 0, std::min(a_.image.sizeOfHeaders(), b_.image.sizeOfHeaders()));
        struct Aligned {
            std::size_t pair;
            Piece a, b;
            std::size_t refsA, refsB; // piece indices into the pair's PieceRefs
        };
        std::vector<std::pair<PieceRefs, PieceRefs>> pieceRefs(pairs.size());
        std::vector<Aligned> alignedCode;
        std::vector<std::pair<std::size_t, std::pair<DataChunk, DataChunk>>> alignedData;
        // Every section pair is lined up first: the map of moved addresses needs them all
        // before any instruction can be told moved or changed.
        std::vector<std::variant<CodeGap, DataGap>> gaps;
        // Code is cut first, in every pair: the call targets found make the function lists.
        struct CodeCut {
            std::vector<Piece> pa, pb;
            std::vector<std::uint64_t> ha, hb;
        };
        std::vector<CodeCut> cuts(pairs.size());
        std::vector<std::uint32_t> callsA, callsB;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const SectionBytes& sa = a_.sections[pairs[k].first];
            const SectionBytes& sb = b_.sections[pairs[k].second];
            if (sa.code && sb.code)
                inParallel(sa.bytes.size() + sb.bytes.size() >= 2 * kParallelBytes,
                           [&] { codePieces(a_, sa, cuts[k].pa, cuts[k].ha, pieceRefs[k].first, callsA); },
                           [&] { codePieces(b_, sb, cuts[k].pb, cuts[k].hb, pieceRefs[k].second, callsB); });
        }
        a_.functions.addCallTargets(callsA);
        b_.functions.addCallTargets(callsB);
        a_.functions.finish();
        b_.functions.finish();
        if (a_.functions.truncated() || b_.functions.truncated())
            out_.notes.push_back("more functions than " + std::to_string(kMaxFunctionStarts) + ": the rest are not told apart");
        callsA = {};
        callsB = {};

        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const SectionBytes& sa = a_.sections[pairs[k].first];
            const SectionBytes& sb = b_.sections[pairs[k].second];
            map_.addSection(sa.rva, sb.rva, std::max(sa.virtualSize, sb.virtualSize));
            if (sa.code && sb.code) {
                const std::vector<Piece>& pa = cuts[k].pa;
                const std::vector<Piece>& pb = cuts[k].pb;
                const auto runs = diffSequences(cuts[k].ha, cuts[k].hb);
                auto gap = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
                    CodeGap g;
                    g.section = k;
                    g.at = ia < pa.size() ? pa[ia].rva : ia > 0 ? pa[ia - 1].rva + pa[ia - 1].size : sa.rva;
                    for (std::size_t i = ia; i < ja; ++i)
                        decodeInto(a_, sa, pa[i], g.a);
                    for (std::size_t j = ib; j < jb; ++j)
                        decodeInto(b_, sb, pb[j], g.b);
                    g.runs = diffSequences(g.a.shapes, g.b.shapes);
                    walkRuns(g.runs, g.a.units.size(), g.b.units.size(), [](auto...) {},
                             [&](std::size_t i, std::size_t j) {
                                 const CodeUnit& ua = g.a.units[i];
                                 const CodeUnit& ub = g.b.units[j];
                                 map_.addPiece(ua.rva, ub.rva, ua.length);
                                 vote(ua.rva, ub.rva);
                             });
                    gaps.emplace_back(std::move(g));
                };
                walkRuns(runs, pa.size(), pb.size(), gap, [&](std::size_t i, std::size_t j) {
                    map_.addPiece(pa[i].rva, pb[j].rva, std::min(pa[i].size, pb[j].size));
                    pairFunctions(pa[i].rva, pb[j].rva);
                    alignedCode.push_back({k, pa[i], pb[j], i, j});
                });
                cuts[k] = {}; // only the pieces that line up are kept, in alignedCode
            } else {
                const auto ca = chunkSection(sa, masks(a_, sa));
                const auto cb = chunkSection(sb, masks(b_, sb));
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
                    const std::size_t before = std::min({context_, ia, ib});
                    const std::size_t after = std::min({context_, ca.size() - ja, cb.size() - jb});
                    g.a.assign(ca.begin() + std::ptrdiff_t(ia - before), ca.begin() + std::ptrdiff_t(ja + after));
                    g.b.assign(cb.begin() + std::ptrdiff_t(ib - before), cb.begin() + std::ptrdiff_t(jb + after));
                    g.contextBefore = before;
                    g.contextAfter = after;
                    gaps.emplace_back(std::move(g));
                };
                walkRuns(runs, ca.size(), cb.size(), gap, [&](std::size_t i, std::size_t j) {
                    map_.addPiece(ca[i].rva, cb[j].rva, std::min(ca[i].size, cb[j].size));
                    alignedData.push_back({k, {ca[i], cb[j]}});
                });
            }
        }
        map_.finish();
        settleFunctionPairs();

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
                const Aligned& al = alignedCode[w.index];
                judgeAlignedCode(sa, sb, al.a, al.b, pieceRefs[w.pair].first, al.refsA, pieceRefs[w.pair].second, al.refsB);
            }
            else if (w.kind == 1)
                judgeAlignedData(sa, sb, alignedData[w.index].second.first, alignedData[w.index].second.second);
            else if (auto* g = std::get_if<CodeGap>(&gaps[w.index]))
                judgeCodeGap(sa, sb, *g);
            else
                judgeDataGap(sa, sb, std::get<DataGap>(gaps[w.index]));
        }
        finishSummary();
        return std::move(out_);
    }

private:
    static std::uint32_t gapStart(const std::variant<CodeGap, DataGap>& g)
    {
        return std::visit([](const auto& gap) { return gap.at; }, g);
    }


    ChunkMasks masks(const Side& side, const SectionBytes& s) const
    {
        ChunkMasks m;
        m.slots = side.slots;
        m.noise = side.noise;
        m.skipped = side.skipped;
        m.fileOffset = s.bytes.empty() ? 0 : side.fileOffset(s, s.rva);
        return m;
    }

    void noteUnpaired(const std::vector<std::pair<std::size_t, std::size_t>>& pairs)
    {
        std::vector<bool> inA(a_.sections.size()), inB(b_.sections.size());
        for (const auto& [i, j] : pairs) {
            inA[i] = true;
            inB[j] = true;
        }
        for (std::size_t i = 0; i < inA.size() && out_.notes.size() < 64; ++i)
            if (!inA[i])
                out_.notes.push_back("section " + pe::shownName(a_.sections[i].name) + " is in the first file only");
        for (std::size_t j = 0; j < inB.size() && out_.notes.size() < 64; ++j)
            if (!inB[j])
                out_.notes.push_back("section " + pe::shownName(b_.sections[j].name) + " is in the second file only");
    }

    // Functions line up where their code does: each function of the first file goes with the
    // function of the second that most of its alike instructions lie in.
    void vote(std::uint32_t a, std::uint32_t b)
    {
        const auto fa = a_.functions.functionOf(a);
        const auto fb = b_.functions.functionOf(b);
        if (!fa || !fb || !a_.functions.isStart(*fa) || !b_.functions.isStart(*fb))
            return;
        const std::uint64_t key = std::uint64_t{*fa} << 32 | *fb;
        if (auto it = votes_.find(key); it != votes_.end())
            ++it->second;
        else if (votes_.size() < kMaxFunctionStarts)
            votes_.emplace(key, 1);
    }
    void pairFunctions(std::uint32_t a, std::uint32_t b)
    {
        if (a_.functions.isStart(a) && b_.functions.isStart(b))
            functionPairs_.emplace(a, b);
    }
    void settleFunctionPairs()
    {
        std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint64_t>> best; // a -> (b, votes)
        for (const auto& [key, count] : votes_) {
            const auto fa = static_cast<std::uint32_t>(key >> 32), fb = static_cast<std::uint32_t>(key);
            auto [it, fresh] = best.try_emplace(fa, fb, count);
            if (!fresh && (count > it->second.second || (count == it->second.second && fb < it->second.first)))
                it->second = {fb, count};
        }
        for (const auto& [fa, choice] : best)
            functionPairs_.emplace(fa, choice.first);
        votes_.clear();
    }

    std::string stringAt(const Side& side, std::uint32_t rva) const
    {
        return side.layout.string(rva, kMaxComparedString);
    }

    // Whether an address named in the first file stands for the one named in the second.
    bool corresponds(std::uint32_t a, std::uint32_t b) const
    {
        const auto exact = map_.exact(a);
        if (exact && *exact == b)
            return true;
        if (const auto it = functionPairs_.find(a); it != functionPairs_.end() && it->second == b)
            return true;
        // The same import or export is the same target wherever its table went.
        const std::string* ia = a_.importAt(a);
        const std::string* ib = b_.importAt(b);
        if (ia && ib)
            return *ia == *ib;
        const std::string ea = a_.functions.exportName(a);
        if (!ea.empty() && ea == b_.functions.exportName(b))
            return true;
        if (exact)
            return false; // `a` lined up with something else
        if (const auto m = map_.map(a); m && *m == b)
            return true; // the same place in the paired section
        if (a > 0 && b > 0) { // one past the end of something that moved
            if (const auto m = map_.exact(a - 1); m && *m == b - 1)
                return true;
        }
        // The same text, outside the code.
        if (a_.functions.inCode(a) || b_.functions.inCode(b))
            return false;
        const std::string sa = stringAt(a_, a);
        return sa.size() >= 2 && sa == stringAt(b_, b) &&
               std::all_of(sa.begin(), sa.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; });
    }

    bool refsCorrespond(const Units& ua, const CodeUnit& x, const Units& ub, const CodeUnit& y) const
    {
        if (x.refCount != y.refCount)
            return false;
        for (std::uint8_t k = 0; k < x.refCount; ++k)
            if (!corresponds(ua.refs[x.refBegin + k], ub.refs[y.refBegin + k]))
                return false;
        return true;
    }

    static bool sameBytes(const SectionBytes& sa, const CodeUnit& x, const SectionBytes& sb, const CodeUnit& y)
    {
        return x.length == y.length &&
               std::equal(sa.bytes.begin() + (x.rva - sa.rva), sa.bytes.begin() + (x.rva - sa.rva) + x.length,
                          sb.bytes.begin() + (y.rva - sb.rva));
    }

    // A pair of alike units: the same, moved along, or naming something else (changed).
    LineKind judgePair(const SectionBytes& sa, const Units& ua, std::size_t i, const SectionBytes& sb,
                       const Units& ub, std::size_t j)
    {
        const CodeUnit& x = ua.units[i];
        const CodeUnit& y = ub.units[j];
        if (sameBytes(sa, x, sb, y))
            return LineKind::Same;
        if (refsCorrespond(ua, x, ub, y)) {
            ++moved_[a_.functions.functionOf(x.rva).value_or(0)];
            return LineKind::Moved;
        }
        return LineKind::Deleted; // stands for the changed pair
    }

    // Two pieces alike but for their addresses: from the addresses kept when they were cut,
    // either every differing one corresponds (its instructions moved) or the piece is decoded
    // again to show what changed.
    void judgeAlignedCode(const SectionBytes& sa, const SectionBytes& sb, const Piece& pa, const Piece& pb,
                          const PieceRefs& ra, std::size_t ia, const PieceRefs& rb, std::size_t ib)
    {
        const auto bytesA = sa.bytes.subspan(pa.rva - sa.rva, pa.size);
        const auto bytesB = sb.bytes.subspan(pb.rva - sb.rva, pb.size);
        if (pa.size == pb.size && std::equal(bytesA.begin(), bytesA.end(), bytesB.begin()))
            return; // the same bytes: nothing moved, nothing changed
        const std::size_t count = ra.begin[ia + 1] - ra.begin[ia];
        if (count == rb.begin[ib + 1] - rb.begin[ib]) {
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
                    allCorrespond = corresponds(ta, tb);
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
            cutCode(sa, sb, ua, ub, lines);
    }

    void judgeCodeGap(const SectionBytes& sa, const SectionBytes& sb, const CodeGap& g)
    {
        std::vector<Skeleton> lines;
        // Padding (no-ops, breakpoints) that comes or goes is the alignment of what follows
        // changing, not a change of its own: it is left out.
        auto edits = [&](std::size_t ia, std::size_t ja, std::size_t ib, std::size_t jb) {
            for (; ia < ja; ++ia)
                if (!g.a.units[ia].filler)
                    lines.push_back({LineKind::Deleted, std::int64_t(ia), -1});
            for (; ib < jb; ++ib)
                if (!g.b.units[ib].filler)
                    lines.push_back({LineKind::Inserted, -1, std::int64_t(ib)});
        };
        walkRuns(g.runs, g.a.units.size(), g.b.units.size(), edits, [&](std::size_t ia, std::size_t ib) {
            const LineKind k = judgePair(sa, g.a, ia, sb, g.b, ib);
            if (k == LineKind::Deleted) {
                lines.push_back({LineKind::Deleted, std::int64_t(ia), -1, true});
                lines.push_back({LineKind::Inserted, -1, std::int64_t(ib)});
            } else {
                lines.push_back({k, std::int64_t(ia), std::int64_t(ib)});
            }
        });
        cutCode(sa, sb, g.a, g.b, lines);
    }

    std::string instructionText(const Side& side, const SectionBytes& s, const CodeUnit& u) const
    {
        const std::uint64_t pos = u.rva - s.rva;
        if (u.pointer) {
            std::uint64_t value = 0;
            for (unsigned i = 0; i < u.length; ++i)
                value |= std::uint64_t{s.bytes[static_cast<std::size_t>(pos + i)]} << (8 * i);
            return (u.length == 8 ? "dq " : "dd ") + pe::hexUpper(value, 2 * u.length) + "h";
        }
        if (!u.decoded)
            return "db " + pe::hexUpper(s.bytes[static_cast<std::size_t>(pos)], 2) + "h";
        compare::DecoderRecord record{s.bytes.first(static_cast<std::size_t>(pos + u.length)), pos, side.va(u.rva),
                                      side.image.arch};
        compare::InstructionText text;
        if (!formatter_.formatInstruction(record, text))
            return {};
        return std::string(text.text);
    }

    void cutCode(const SectionBytes& sa, const SectionBytes& sb, const Units& ua, const Units& ub,
                 const std::vector<Skeleton>& lines)
    {
        cut(lines, /*code=*/true, sa, [&](const Skeleton& s, ChangeLine& line) {
            if (s.a >= 0)
                line.addressA = a_.va(ua.units[std::size_t(s.a)].rva);
            if (s.b >= 0)
                line.addressB = b_.va(ub.units[std::size_t(s.b)].rva);
            line.text = s.a >= 0 ? instructionText(a_, sa, ua.units[std::size_t(s.a)])
                                 : instructionText(b_, sb, ub.units[std::size_t(s.b)]);
            // The second file's own text where it may read otherwise: moved lines, and alike
            // bytes at another address (a relative operand prints its target).
            if (s.a >= 0 && s.b >= 0 &&
                (s.kind == LineKind::Moved || ua.units[std::size_t(s.a)].rva - sa.rva != ub.units[std::size_t(s.b)].rva - sb.rva ||
                 sa.rva != sb.rva))
                line.textB = instructionText(b_, sb, ub.units[std::size_t(s.b)]);
        }, [&](const Skeleton& s, Hunk& h, bool change) {
            if (h.functionA.empty() && s.a >= 0)
                h.functionA = a_.functionName(ua.units[std::size_t(s.a)].rva);
            if (h.functionB.empty() && s.b >= 0)
                h.functionB = b_.functionName(ub.units[std::size_t(s.b)].rva);
            if (!change)
                return;
            if (s.a >= 0 && !firstA_)
                firstA_ = a_.functions.functionOf(ua.units[std::size_t(s.a)].rva).value_or(0);
            if (s.b >= 0 && !firstB_)
                firstB_ = b_.functions.functionOf(ub.units[std::size_t(s.b)].rva).value_or(0);
        });
    }

    // Data lines show at most 16 bytes each.
    struct DataLine {
        std::uint32_t rva;
        std::uint32_t size;
    };
    static void dataLines(const std::vector<DataChunk>& chunks, std::size_t from, std::size_t to, std::vector<DataLine>& out)
    {
        for (std::size_t c = from; c < to; ++c)
            for (std::uint32_t off = 0; off < chunks[c].size; off += 16)
                out.push_back({chunks[c].rva + off, std::min<std::uint32_t>(16, chunks[c].size - off)});
    }
    static std::string dataText(const SectionBytes& s, const DataLine& l)
    {
        const auto bytes = s.bytes.subspan(l.rva - s.rva, l.size);
        std::string text = pe::hexBytes(bytes);
        text.append(2 * (16 - l.size), ' ');
        text += "  |";
        for (std::uint8_t c : bytes)
            text += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
        return text + "|";
    }

    void judgeDataGap(const SectionBytes& sa, const SectionBytes& sb, const DataGap& g)
    {
        std::vector<DataLine> la, lb;
        std::vector<Skeleton> lines;
        // Context before: the alike chunks, shown from the first file.
        std::vector<DataLine> before, after;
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
            sideA.push_back(x ? *x : DataLine{});
            sideB.push_back(y ? *y : DataLine{});
            lines.push_back({k, x ? std::int64_t(sideA.size() - 1) : -1, y ? std::int64_t(sideB.size() - 1) : -1});
        };
        for (std::size_t i = 0; i < before.size(); ++i)
            push(LineKind::Same, &before[i], i < contextB.size() ? &contextB[i] : nullptr);
        for (const DataLine& l : la)
            push(LineKind::Deleted, &l, nullptr);
        for (const DataLine& l : lb)
            push(LineKind::Inserted, nullptr, &l);
        for (std::size_t i = 0; i < after.size(); ++i)
            push(LineKind::Same, &after[i], i < afterB.size() ? &afterB[i] : nullptr);
        cutData(sa, sb, sideA, sideB, lines);
    }

    void judgeAlignedData(const SectionBytes& sa, const SectionBytes& sb, const DataChunk& x, const DataChunk& y)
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
            const auto ta = slotTarget(*slot, pa, a_.span.imageBase, a_.span.sizeOfImage);
            const auto tb = slotTarget(*slot, pb, b_.span.imageBase, b_.span.sizeOfImage);
            if (ta && tb && corresponds(*ta, *tb))
                ++movedData_;
            else
                changed = true;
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
        cutData(sa, sb, sideA, sideB, lines);
    }

    void cutData(const SectionBytes& sa, const SectionBytes& sb, const std::vector<DataLine>& sideA,
                 const std::vector<DataLine>& sideB, const std::vector<Skeleton>& lines)
    {
        cut(lines, /*code=*/false, sa, [&](const Skeleton& s, ChangeLine& line) {
            if (s.a >= 0)
                line.addressA = a_.va(sideA[std::size_t(s.a)].rva);
            if (s.b >= 0)
                line.addressB = b_.va(sideB[std::size_t(s.b)].rva);
            line.text = s.a >= 0 ? dataText(sa, sideA[std::size_t(s.a)]) : dataText(sb, sideB[std::size_t(s.b)]);
        }, [&](const Skeleton& s, Hunk& h, bool change) {
            if (!change || !h.meaning.empty())
                return;
            if (s.a >= 0)
                h.meaning = meaningOf(a_, meaningsA_, a_.fileOffset(sa, sideA[std::size_t(s.a)].rva));
            else if (s.b >= 0)
                h.meaning = meaningOf(b_, meaningsB_, b_.fileOffset(sb, sideB[std::size_t(s.b)].rva));
        });
    }

    static std::string meaningOf(const Side& side, std::unique_ptr<pe::OffsetMeanings>& meanings, std::uint64_t offset)
    {
        if (!meanings)
            meanings = std::make_unique<pe::OffsetMeanings>(side.image);
        return meanings->at(offset).text;
    }

    // Cuts a run of lines into hunks: each change with `context_` alike lines around it, hunks
    // whose context would touch merged into one.
    template <class Render, class Describe>
    void cut(const std::vector<Skeleton>& lines, bool code, const SectionBytes& section, Render&& render, Describe&& describe)
    {
        std::size_t i = 0;
        const std::size_t n = lines.size();
        auto isChange = [&](std::size_t k) { return lines[k].kind == LineKind::Deleted || lines[k].kind == LineKind::Inserted; };
        while (i < n) {
            while (i < n && !isChange(i))
                ++i;
            if (i == n)
                break;
            std::size_t begin = i >= context_ ? i - context_ : 0;
            std::size_t end = i; // one past the last change of the hunk
            for (std::size_t k = i; k < n; ++k) {
                if (isChange(k))
                    end = k + 1;
                else if (k - end + 1 > 2 * context_)
                    break;
            }
            const std::size_t stop = std::min(n, end + context_);
            Hunk h;
            h.code = code;
            h.section = pe::shownName(section.name);
            firstA_.reset();
            firstB_.reset();
            // Counts: in each run of changes, deleted and inserted lines pair up as changed.
            std::uint64_t del = 0, ins = 0;
            auto settle = [&] {
                const std::uint64_t both = std::min(del, ins);
                h.changed += both;
                h.deleted += del - both;
                h.inserted += ins - both;
                del = ins = 0;
            };
            for (std::size_t k = begin; k < stop; ++k) {
                if (lines[k].kind == LineKind::Deleted)
                    ++del;
                else if (lines[k].kind == LineKind::Inserted)
                    ++ins;
                else
                    settle();
                describe(lines[k], h, isChange(k));
                if (h.lines.size() < kMaxHunkLines && keptLines_ < kMaxKeptLines && out_.hunks.size() < kMaxHunks) {
                    ChangeLine line;
                    line.kind = lines[k].kind;
                    line.paired = lines[k].paired && k + 1 < stop;
                    render(lines[k], line);
                    h.lines.push_back(std::move(line));
                    ++keptLines_;
                } else {
                    h.truncated = true;
                }
            }
            settle();
            count(h);
            if (out_.hunks.size() < kMaxHunks)
                out_.hunks.push_back(std::move(h));
            else
                hunksLeftOut_ = true;
            i = stop;
        }
    }

    void count(const Hunk& h)
    {
        if (h.code) {
            out_.summary.instructionsChanged += h.changed;
            out_.summary.inserted += h.inserted;
            out_.summary.deleted += h.deleted;
            if (firstA_)
                changedFunctions_.insert({0, *firstA_});
            else if (firstB_)
                changedFunctions_.insert({1, *firstB_});
        } else {
            ++out_.summary.dataHunks;
        }
    }

    void finishSummary()
    {
        out_.summary.functionsChanged = changedFunctions_.size();
        std::uint64_t total = 0;
        for (const auto& [start, n] : moved_) {
            total += n;
            out_.moved.push_back({a_.functionName(start).empty() ? "code before the first function"
                                                                 : a_.functionName(start),
                                  n});
        }
        std::stable_sort(out_.moved.begin(), out_.moved.end(),
                         [](const MovedCount& l, const MovedCount& r) { return l.instructions > r.instructions; });
        out_.summary.moved = total;
        if (movedData_ != 0)
            out_.notes.push_back(std::to_string(movedData_) + " pointers in data moved along with what they point at");
        if (hunksLeftOut_)
            out_.notes.push_back("more than " + std::to_string(kMaxHunks) + " hunks: the rest are counted, not shown");
    }

    static std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> makeSides(const pe::PeImage& a, const pe::PeImage& b)
    {
        std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> sides;
        inParallel(a.fileSize() + b.fileSize() >= 2 * kParallelBytes, [&] { sides.first = std::make_unique<Side>(a); },
                   [&] { sides.second = std::make_unique<Side>(b); });
        return sides;
    }

    std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> sides_;
    Side& a_;
    Side& b_;
    std::size_t context_;
    AddressMap map_;
    std::unordered_map<std::uint64_t, std::uint64_t> votes_; // (function of a, function of b) -> units alike
    std::unordered_map<std::uint32_t, std::uint32_t> functionPairs_;
    std::map<std::uint32_t, std::uint64_t> moved_;
    std::uint64_t movedData_ = 0;
    std::set<std::pair<int, std::uint32_t>> changedFunctions_;
    std::optional<std::uint32_t> firstA_, firstB_;
    std::unique_ptr<pe::OffsetMeanings> meaningsA_, meaningsB_;
    compare::InstructionFormatter formatter_;
    std::uint64_t keptLines_ = 0;
    bool hunksLeftOut_ = false;
    ChangeSet out_;
};

} // namespace

ChangeSet findChanges(const pe::PeImage& a, const pe::PeImage& b, std::size_t context)
{
    return Finder(a, b, context).run();
}

} // namespace twinscope::changes
