#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "core/changes/ChangeSet.h"
#include "core/changes/ChangeSetBuilder.h"
#include "core/changes/CodePieces.h"
#include "core/changes/Correspondence.h"
#include "core/changes/DataChunks.h"
#include "core/changes/InstructionStream.h"
#include "core/changes/SectionAlignment.h"
#include "core/changes/SectionBytes.h"
#include "core/changes/Sides.h"

namespace twinscope::changes {

// Tells, once the correspondence is complete, which instructions and data of the pieces that
// lined up and of the gaps between them are the same, which only moved and which changed, and
// hands the lines that show a change to the change set.
class ChangeJudge {
public:
    ChangeJudge(const Side& a, const Side& b, const Correspondence& correspondence, ChangeSetBuilder& hunks)
        : a_(a), b_(b), correspondence_(correspondence), hunks_(hunks)
    {
    }

    void judgeAll(const SectionAlignment& aligned);

    // Instructions that only moved, per function of the first file.
    const std::map<std::uint32_t, std::uint64_t>& moved() const { return moved_; }
    // Pointers in data that moved along with what they point at.
    std::uint64_t movedData() const { return movedData_; }

private:
    bool refsCorrespond(const Units& ua, const CodeUnit& x, const Units& ub, const CodeUnit& y) const;
    bool renamed(std::uint32_t ta, std::uint32_t tb) const;
    bool anyRenamed(const Units& ua, const CodeUnit& x, const Units& ub, const CodeUnit& y) const;
    LineKind judgePair(const SectionBytes& sa, const Units& ua, std::size_t i, const SectionBytes& sb,
                       const Units& ub, std::size_t j);
    void judgeAlignedCode(const SectionBytes& sa, const SectionBytes& sb, const Piece& pa, const Piece& pb,
                          const PieceRefs& ra, std::size_t ia, const PieceRefs& rb, std::size_t ib);
    void judgeCodeGap(const SectionBytes& sa, const SectionBytes& sb, const CodeGap& g);
    void judgeDataGap(const SectionBytes& sa, const SectionBytes& sb, const DataGap& g);
    void judgeAlignedData(const SectionBytes& sa, const SectionBytes& sb, const DataChunk& x, const DataChunk& y);
    bool unitsAlike(const SectionBytes& sa, const DataUnit& x, const SectionBytes& sb, const DataUnit& y);

    const Side& a_;
    const Side& b_;
    const Correspondence& correspondence_;
    ChangeSetBuilder& hunks_;
    const SlotTokens* tokensA_ = nullptr;
    const SlotTokens* tokensB_ = nullptr;
    std::map<std::uint32_t, std::uint64_t> moved_;
    std::uint64_t movedData_ = 0;
};

} // namespace twinscope::changes
