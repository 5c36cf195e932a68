#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/changes/ChangeSet.h"
#include "core/changes/CodePieces.h"
#include "core/changes/Correspondence.h"
#include "core/changes/DataChunks.h"
#include "core/changes/DataUnits.h"
#include "core/changes/InstructionStream.h"
#include "core/changes/SectionBytes.h"
#include "core/changes/Sides.h"
#include "core/compare/InstructionFormatter.h"
#include "core/pe/OffsetMeaning.h"

namespace twinscope::changes {

// A line of a hunk before its text is made: which unit (or data bytes) of each file it shows.
struct Skeleton {
    LineKind kind;
    std::int64_t a = -1, b = -1; // unit or byte index on each side; -1: none
    bool paired = false;         // Deleted: changed into the Inserted line that follows
};

// Data lines show at most 16 bytes each.
struct DataLine {
    std::uint32_t rva;
    std::uint32_t size;
};
void dataLines(const std::vector<DataChunk>& chunks, std::size_t from, std::size_t to, std::vector<DataLine>& out);

// The lines of a run of data units, per file: 16 bytes each, a line ending early where the
// next unit does not follow on (padding left out between them).
class UnitLines {
public:
    void add(const DataUnit* a, const DataUnit* b)
    {
        if (a)
            extend(spansA_, *a);
        if (b)
            extend(spansB_, *b);
    }
    // The lines of what was added since the last take.
    void take(std::vector<DataLine>& a, std::vector<DataLine>& b);

private:
    using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>; // [begin, end) RVAs
    static void extend(Spans& spans, const DataUnit& u)
    {
        if (!spans.empty() && spans.back().second == u.rva)
            spans.back().second += u.size;
        else
            spans.emplace_back(u.rva, u.rva + u.size);
    }
    Spans spansA_, spansB_;
};

// Makes the change set out of judged lines: hunks with their texts, functions and meanings,
// the counts, the summary and the notes on limits reached.
class ChangeSetBuilder {
public:
    ChangeSetBuilder(const Side& a, const Side& b, const Correspondence& correspondence, std::size_t context,
                     ChangeSet& out, bool keepLines = true)
        : a_(a), b_(b), correspondence_(correspondence), context_(context), out_(out), keepLines_(keepLines)
    {
    }

    // `lines` index the units of `ua` and `ub`.
    void cutCode(const SectionBytes& sa, const SectionBytes& sb, const Units& ua, const Units& ub,
                 const std::vector<Skeleton>& lines);
    // `lines` index `sideA` and `sideB`.
    void cutData(const SectionBytes& sa, const SectionBytes& sb, const std::vector<DataLine>& sideA,
                 const std::vector<DataLine>& sideB, const std::vector<Skeleton>& lines);

    // Once every hunk is cut. `moved`: instructions that only moved, per function of the first
    // file; `movedData`: pointers in data that moved along with their targets.
    void finishSummary(const std::map<std::uint32_t, std::uint64_t>& moved, std::uint64_t movedData);

private:
    struct LineText {
        std::string text, name;
    };
    LineText instructionText(const Side& side, const SectionBytes& s, const CodeUnit& u) const;
    template <class Render, class Describe, class Key>
    void cut(const std::vector<Skeleton>& lines, bool code, const SectionBytes& section, Render&& render,
             Describe&& describe, Key&& key);
    void count(const Hunk& h);

    // A code line's function, told apart across both files: the first file's start where the
    // line or its function's counterpart is there, else the second's.
    std::pair<int, std::uint32_t> functionKey(const Units& ua, const Units& ub, const Skeleton& s) const;

    const Side& a_;
    const Side& b_;
    const Correspondence& correspondence_;
    std::size_t context_;
    ChangeSet& out_;
    std::set<std::pair<int, std::uint32_t>> changedFunctions_;
    void nameByCounterpart(Hunk& h) const;

    std::optional<std::uint32_t> firstA_, firstB_;         // the functions of the hunk's first changes
    std::optional<std::uint32_t> nameStartA_, nameStartB_; // the functions it is named by
    std::unique_ptr<pe::OffsetMeanings> meaningsA_, meaningsB_;
    compare::InstructionFormatter formatter_;
    std::uint64_t keptLines_ = 0;
    bool keepLines_ = true; // false: the counts alone
    bool hunksLeftOut_ = false;
};

} // namespace twinscope::changes
