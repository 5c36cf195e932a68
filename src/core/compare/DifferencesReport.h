#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/compare/CompareTypes.h"
#include "core/compare/InstructionFormatter.h"
#include "core/compare/NoiseMask.h"
#include "core/pe/OffsetMeaning.h"
#include "core/pe/PeImage.h"
#include "core/pe/Progress.h"

namespace twinscope::compare {

constexpr int kReportBlockRows = 72;
constexpr std::uint64_t kReportResume = 10;    // the search goes on this far after a difference
constexpr std::uint64_t kReportMaxBlocks = 1024;
constexpr std::size_t kReportSeparatorWidth = 138;
inline constexpr const char* kDefaultReportName = "Twinscope.txt";

class ReportSink;

// How the report of the differences of two files went. Its text (header line, empty line,
// blocks; CR LF after each line) went to the sink.
struct ReportBuild {
    std::uint64_t lineCount = 0;
    std::uint64_t blocks = 0;       // found (when abandoned: up to the one past the limit, or
                                    // all of them when counting on was asked for)
    bool abandoned = false;         // more blocks than allowed: what went to the sink is void
    DiffCursor cursorAfter;         // where the search stood at its end (or was abandoned)
    bool headerSkipped = false;     // the bytes before the first section were left out
    bool skippedBytesDiffer = false; // ... and they differ
    std::uint64_t noiseHidden = 0;  // differences in build noise passed over (with a mask)
    bool stopped = false;           // told to stop: what went to the sink is void
};

// Walks the extent like the difference search, listing only the rows whose bytes differ:
// one block per difference (72 rows from 72 bytes back, more where they do not reach the
// differing bytes), resuming 10 bytes after each
// difference. `maxBlocks` 0 means no limit; past the limit the report is abandoned, and with
// `countAll` the search goes on to count every block, listing none. Lines that repeat an
// earlier line are dropped, separators excepted. The text goes to `sink` as it is made. Never
// reads past the end of either file.
//
// Beyond the plain report: with a noise mask, differences in build noise of both files open no
// block (the rows of other blocks still show them); with the meanings of both files, each block
// starts with a line that says what its differing bytes are, kept even where it repeats.
//
// A rows observer sees the walk as the report keeps it: each block's start, then each line kept
// (a repeat of an earlier line is not shown to it), then the block's end. Given one, the walk
// stays on the calling thread.
class ReportRows {
public:
    virtual ~ReportRows() = default;
    virtual void blockStart(std::uint64_t difference1, std::uint64_t difference2) = 0;
    // One kept line: the instruction of each side that it shows (nullptr for the side left
    // blank), at file offset eip and address va.
    struct Side {
        const InstructionText* insn = nullptr;
        std::uint64_t eip = 0, va = 0;
    };
    virtual void row(const Side& first, const Side& second) = 0;
    virtual void blockEnd() = 0;
};
struct ReportExtras {
    const NoiseMask* noise = nullptr;
    const pe::OffsetMeanings* meanings[2] = {nullptr, nullptr};
    Progress* progress = nullptr; // told how far the walk got; it ends when told to stop
    ReportRows* rows = nullptr;
};
ReportBuild buildDifferencesReport(const pe::PeImage& first, const pe::PeImage& second,
                                   const InstructionFormatter& formatter, std::uint64_t position1,
                                   std::uint64_t position2, std::int64_t count,
                                   bool excludeHeader, std::uint64_t maxBlocks, ReportSink& sink,
                                   bool countAll = false, const ReportExtras& extras = {});

// The line that starts a block of a report with meanings.
std::string meaningLine(const std::string& first, const std::string& second);
// The line such a block ends with when each of its rows was listed under an earlier block.
inline constexpr const char* kRowsListedEarlierLine = "(every row of this difference is listed above)";

// "report" becomes "report.txt"; a name already ending in exactly ".txt" stays.
std::string withTxtExtension(const std::string& name);

// The name part of a path, without its folder.
std::string fileNamePart(const std::string& path);

} // namespace twinscope::compare
