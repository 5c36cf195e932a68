#include "core/changes/FindChanges.h"

#include "core/changes/ChangeJudge.h"
#include "core/changes/ChangeSetBuilder.h"
#include "core/changes/Correspondence.h"
#include "core/changes/SectionAlignment.h"
#include "core/changes/RangeSet.h"
#include "core/changes/Sides.h"

#include <algorithm>

namespace twinscope::changes {

namespace {

// The bytes of the debug directory and its data, build noise as zeros.
std::vector<std::uint8_t> debugBytes(const Side& side)
{
    std::vector<std::uint8_t> out;
    for (const auto& [begin, end] : side.debugData) {
        const auto bytes = side.image.file->view(begin, end - begin);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            out.push_back(overlapsAny(side.noise, begin + i, begin + i + 1) ? 0 : bytes[i]);
    }
    return out;
}

// The debug directory and the records it names (the CodeView record's path among them) are
// debug information: counted apart, their bytes read as build noise by the comparison.
void setDebugDirectoryApart(Side& a, Side& b, std::vector<DebugDifference>& debug)
{
    const std::vector<std::uint8_t> x = debugBytes(a), y = debugBytes(b);
    std::uint64_t differing = x.size() > y.size() ? x.size() - y.size() : y.size() - x.size();
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        differing += x[i] != y[i] ? 1 : 0;
    if (differing != 0)
        debug.push_back({"debug directory", differing, x.size(), y.size()});
    for (Side* side : {&a, &b}) {
        Side::Ranges& noise = side->noise;
        noise.insert(noise.end(), side->debugData.begin(), side->debugData.end());
        std::sort(noise.begin(), noise.end());
        std::size_t kept = 0; // disjoint again: the record's signature is noise of its own
        for (const auto& r : noise) {
            if (kept != 0 && r.first <= noise[kept - 1].second)
                noise[kept - 1].second = std::max(noise[kept - 1].second, r.second);
            else
                noise[kept++] = r;
        }
        noise.resize(kept);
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
    ChangeSetBuilder hunks(sideA, sideB, correspondence, context, out);
    ChangeJudge judge(sideA, sideB, correspondence, hunks);
    judge.judgeAll(aligned);
    hunks.finishSummary(judge.moved(), judge.movedData());
    return out;
}

} // namespace twinscope::changes
