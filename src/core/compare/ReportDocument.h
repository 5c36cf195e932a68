#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/compare/DifferencesReport.h"
#include "core/compare/FileVerdicts.h"
#include "core/compare/InstructionFormatter.h"
#include "core/compare/NoiseMask.h"
#include "core/pe/OffsetMeaning.h"
#include "core/pe/PeImage.h"
#include "core/pe/SectionRows.h"

namespace twinscope::compare {

// The forms a differences report is written in: the window's text, or the structured
// documents made from the same walk, with the same blocks.
enum class ReportFormat { Text, Json, Html };

// The report's name in the current folder when none is given.
const char* defaultReportName(ReportFormat format);

// The structured report, as its writers see it. Every text in it is UTF-8: names from the file
// are taken as Latin-1, paths are the user's (a writer still replaces invalid bytes).

// One value of a file's summary panel, as the panel shows it.
struct ReportSummaryValue {
    const char* key = ""; // stable camelCase name: "baseOfCode", "imageBase", ...
    std::string caption;  // "Base Of Code"
    std::string text;     // "00001000"
    bool differs = false; // marked red against the other file's panel
};

// One file: what the summary panel and the sections window show, with the other file's
// differences marked.
struct ReportFile {
    std::string path;
    std::string fileName;
    pe::Arch arch = pe::Arch::Pe32;
    std::uint64_t fileSize = 0;
    std::vector<ReportSummaryValue> summary;       // the panel's shown values, in order
    std::vector<pe::SectionRow> sections;          // names in UTF-8
    std::vector<std::array<bool, 6>> sectionMarks; // per cell: name, VA, VSize, offset,
                                                   // raw size, flags
};

// The cells of a section row by their stable names, in the order of SectionCellMarks.
inline constexpr std::array<const char*, 6> kSectionCellKeys = {"name",          "virtualAddress",
                                                                "virtualSize",   "pointerToRawData",
                                                                "sizeOfRawData", "characteristics"};

// What comes before the blocks: both files and what was compared.
struct ReportHead {
    ReportFile files[2];
    std::uint64_t start1 = 0, start2 = 0; // where the compared stretches start
    std::uint64_t size = 0;               // how many byte pairs were compared (at most)
    bool headerExcluded = false;          // "Exclude PE Header" was on
    bool noiseIgnored = false;            // differences in build noise were passed over
    // Whole files of different lengths: the bytes only the longer one has, past the compared
    // stretch.
    std::optional<LengthDifference> lengthDifference;
    std::string lengthMeaning; // what those bytes are in the file that has them
};

// One row of a block's listing on one side.
struct ReportRow {
    bool blank = false;       // stands opposite a catch-up row of the other side
    bool highlight = false;   // its bytes differ from the other side's
    std::uint64_t va = 0;     // full virtual address (not of blank rows)
    std::uint64_t offset = 0; // file offset of its first byte (not of blank rows)
    std::string bytes;
    std::string text;
    std::string comment;      // the name of what the instruction goes to or reads, if any
};

struct ReportSide {
    std::uint64_t difference = 0; // file offset of the differing byte
    std::string label;            // as the window labels it: the section name or "PE Header"
    std::string sectionName;      // the section holding the difference, empty when none
    std::string meaning;          // what the differing byte is in the file
    std::vector<ReportRow> rows;
};

// One block of the text report: a difference, and the rows the text lists under it (those
// whose bytes differ, each only the first time it is listed: a block may have none left).
struct ReportBlock {
    std::uint64_t index = 0; // from 1
    ReportSide sides[2];
};

// What the walk found, known only after it.
struct ReportTail {
    std::uint64_t blocks = 0;
    bool headerSkipped = false;      // the bytes before the first section were left out
    bool skippedBytesDiffer = false; // ... and they differ
    std::uint64_t noiseHidden = 0;   // differences in build noise passed over
};

// A structured report's form: it is handed the head, each block in order, then the tail, and
// writes each part to its sink as it gets it, so that a report of many blocks is never held
// whole in memory.
class ReportWriter {
  public:
    virtual ~ReportWriter() = default;
    virtual void head(const ReportHead& head) = 0;
    virtual void block(const ReportBlock& block) = 0;
    virtual void tail(const ReportTail& tail) = 0;
};

// The full virtual address of a file offset, translated with the section holding a listing
// (0/0 in the headers and outside every section), as a 64-bit image needs it: never cut, never
// made image-relative.
std::uint64_t fullAddress(const pe::PeImage& image, std::uint64_t offset,
                          pe::CurrentSection section);

// The address as the report writes it: 8 hex digits for a 32-bit image, 16 for a 64-bit one.
std::string fullAddressText(pe::Arch arch, std::uint64_t address);

// Both files' summaries and section tables with their differences marked.
ReportHead reportHead(const pe::PeImage& first, const pe::PeImage& second);

// Where a structured report walks: the extent the text report would walk.
struct ReportExtent {
    std::uint64_t position1 = 0, position2 = 0;
    std::int64_t count = 0;
    bool excludeHeader = true;
    const NoiseMask* noise = nullptr;
    Progress* progress = nullptr; // told how far the walk got; it ends when told to stop
    bool wholeFiles = false;      // the extent is the whole files, not a range
};

// Walks the extent as the text report does and hands each of its blocks to `writer`, after the
// head and before the tail: the same blocks, counted and limited alike.
// `maxBlocks` 0 means no limit; past the limit the report is abandoned (what went to the
// writer is void, and no tail follows), and with `countAll` the steps go on to count every
// block, writing none. The outcome says as much as the text report's does.
ReportBuild buildStructuredReport(const pe::PeImage& first, const pe::PeImage& second,
                                  const InstructionFormatter& formatter,
                                  const pe::OffsetMeanings& meanings1,
                                  const pe::OffsetMeanings& meanings2, const ReportExtent& extent,
                                  std::uint64_t maxBlocks, bool countAll, ReportWriter& writer);

} // namespace twinscope::compare
