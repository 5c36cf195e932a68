#include "core/changes/FindChanges.h"

#include "core/changes/ChangeJudge.h"
#include "core/changes/ChangeSetBuilder.h"
#include "core/changes/Correspondence.h"
#include "core/changes/SectionAlignment.h"
#include "core/changes/Sides.h"
#include "core/pe/NoiseRanges.h"

#include <algorithm>

namespace twinscope::changes {

namespace {

// How many bytes of the debug directory and its data differ between the two files, read one
// after the other and build noise as zeros, plus the longer one's own bytes.
std::uint64_t differingDebugBytes(const Side& a, const Side& b)
{
    struct Reader {
        const Side& side;
        std::size_t range = 0, noise = 0;
        std::uint64_t at = 0; // within the current range
        std::span<const std::uint8_t> bytes{};
        bool next(std::uint8_t& out)
        {
            while (range < side.debugData.size() && at == bytes.size()) {
                if (!bytes.empty() || at != 0) {
                    ++range;
                    at = 0;
                    bytes = {};
                    continue;
                }
                const auto& [begin, end] = side.debugData[range];
                bytes = side.image.file->view(begin, end - begin);
                if (bytes.empty())
                    ++range;
            }
            if (range >= side.debugData.size())
                return false;
            const std::uint64_t offset = side.debugData[range].first + at;
            while (noise < side.noise.size() && side.noise[noise].second <= offset)
                ++noise; // both lists are sorted: the noise is walked along once
            const bool masked = noise < side.noise.size() && side.noise[noise].first <= offset;
            out = masked ? 0 : bytes[at];
            ++at;
            return true;
        }
    };
    Reader x{a}, y{b};
    std::uint64_t differing = 0;
    std::uint8_t p = 0, q = 0;
    for (;;) {
        const bool hasX = x.next(p), hasY = y.next(q);
        if (!hasX && !hasY)
            return differing;
        differing += !hasX || !hasY || p != q ? 1 : 0;
    }
}

// The debug directory and the records it names (the CodeView record's path among them) are
// debug information: counted apart, their bytes read as build noise by the comparison.
void setDebugDirectoryApart(Side& a, Side& b, std::vector<DebugDifference>& debug)
{
    const auto total = [](const Side& side) {
        std::uint64_t n = 0;
        for (const auto& [begin, end] : side.debugData)
            n += end - begin;
        return n;
    };
    if (const std::uint64_t differing = differingDebugBytes(a, b); differing != 0)
        debug.push_back({"debug directory", differing, total(a), total(b)});
    for (Side* side : {&a, &b}) {
        Side::Ranges& noise = side->noise;
        noise.insert(noise.end(), side->debugData.begin(), side->debugData.end());
        pe::makeDisjoint(noise); // the record's signature is noise of its own
    }
}

} // namespace

ChangeSet findChanges(const pe::PeImage& a, const pe::PeImage& b, const ChangeOptions& options)
{
    const std::size_t context = options.context;
    const auto sides = makeSides(a, b);
    Side& sideA = *sides.first;
    Side& sideB = *sides.second;
    ChangeSet out;
    if (!options.debugInfo)
        setDebugDirectoryApart(sideA, sideB, out.debug);
    Correspondence correspondence(sideA, sideB);
    // Every section pair is lined up first: the map of moved addresses needs them all
    // before any instruction can be told moved or changed.
    const SectionAlignment aligned =
        alignSections(sideA, sideB, context, options.debugInfo, correspondence, out.notes, out.debug);
    correspondence.finish();
    ChangeSetBuilder hunks(sideA, sideB, correspondence, context, out, !options.summaryOnly);
    ChangeJudge judge(sideA, sideB, correspondence, hunks);
    judge.judgeAll(aligned);
    hunks.finishSummary(judge.moved(), judge.movedData());
    return out;
}

} // namespace twinscope::changes
