#include "core/changes/FindChanges.h"

#include "core/changes/ChangeJudge.h"
#include "core/changes/ChangeSetBuilder.h"
#include "core/changes/Correspondence.h"
#include "core/changes/SectionAlignment.h"
#include "core/changes/Sides.h"

namespace twinscope::changes {

ChangeSet findChanges(const pe::PeImage& a, const pe::PeImage& b, const ChangeOptions& options)
{
    const std::size_t context = options.context;
    const auto sides = makeSides(a, b);
    Side& sideA = *sides.first;
    Side& sideB = *sides.second;
    ChangeSet out;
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
