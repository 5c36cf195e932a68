#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/compare/CompareTypes.h"
#include "core/compare/InstructionFormatter.h"
#include "core/compare/NoiseMask.h"
#include "core/pe/PeImage.h"
#include "core/pe/Progress.h"

namespace twinscope::compare {

// Listing geometry.
constexpr std::uint64_t kBackOff = 72;        // a listing starts this far before a difference
constexpr int kListingRows = 64;
constexpr int kShortListingRows = 31;         // when fewer than kShortListingBelow bytes remain
constexpr std::int64_t kShortListingBelow = 40;
constexpr std::uint64_t kDumpLookAhead = 352; // dumps reach this far past the listed bytes

// One row of a disassembly pane. A blank row stands opposite a catch-up row of the other side.
struct ListingRow {
    bool blank = false;
    bool highlight = false;
    std::string vaAddress;     // address column in VA form: 8 hex digits and ":"
    std::string offsetAddress; // address column in offset form: the row's file offset
    std::string bytes;
    std::string text;
    // What the file names at the address the instruction goes to or reads ("fn31",
    // "names+0x8"), shown beside the text, which stays as it is; empty where it names nothing.
    std::string comment;
    std::uint64_t offset = 0;  // file offset of the row's first byte (not of blank rows)

    const std::string& address(AddressMode mode) const
    {
        return mode == AddressMode::Va ? vaAddress : offsetAddress;
    }
    friend bool operator==(const ListingRow&, const ListingRow&) = default;
};

// What one side of the window shows for a difference.
struct SideView {
    std::uint64_t difference = 0;   // file offset of the differing byte
    std::uint64_t listingStart = 0; // file offset where the listing and the dump begin
    bool inHeader = false;
    pe::CurrentSection section;     // 0/0 in the headers or outside every section
    std::string sectionName;
    std::vector<ListingRow> rows;
    std::uint64_t dumpStart = 0;    // dump of file positions [dumpStart, dumpEnd)
    std::uint64_t dumpEnd = 0;
};

// Everything the window must show after one search.
struct DifferenceView {
    bool found = false;           // false: nothing but the message changes
    SideView first, second;
    std::string label1, label2;   // section labels
    std::optional<ViewTab> tab;   // the tab to switch to, if the difference says so
    int scrollLines = 0;          // lines both panes scroll down after filling
    bool compareBackEnabled = false;
    std::optional<UserMessage> message;
    bool skippedBytesDiffer = false; // this search left out header bytes that differ
    std::uint64_t noiseHidden = 0;   // differences in build noise this search passed over
};

// Searches the `count` byte pairs from the two positions and lays out the first difference:
// aligned listings, highlights, sections, labels, dumps. Moves the cursor and, at the end of a
// pass, the history and header-skip state, as one compare step does. Never reads past the end
// of either file, whatever the count says. The rows of a high-based 64-bit image show
// image-relative addresses, as the window does, unless `fullAddresses`. With `progress`, the
// search says how far it got and stops when told to: the view is then not found and the
// state may be part changed (the caller keeps a copy to put back).
DifferenceView findNextDifference(const pe::PeImage& first, const pe::PeImage& second,
                                  const InstructionFormatter& formatter, CompareState& state,
                                  std::uint64_t position1, std::uint64_t position2,
                                  std::int64_t count, bool excludeHeader,
                                  const NoiseMask* noise = nullptr, bool fullAddresses = false,
                                  Progress* progress = nullptr);

// Where a side's listing starts for a difference, and the address shown for that start.
struct ListingOrigin {
    std::uint64_t start = 0;
    std::uint64_t address = 0;
    bool inHeader = false;
    std::optional<std::size_t> sectionIndex;
};
// The window shows image-relative addresses for high-based 64-bit images; the report always
// shows full ones (`relative` false).
ListingOrigin listingOrigin(const pe::PeImage& image, std::uint64_t difference,
                            bool relative = true);

// The index of the first differing pair among `count` pairs from the two positions, the
// count cut to what both files hold. With a noise mask, a differing pair whose bytes both lie
// in noise is passed over, on to the end of the nearer of the two noise runs, and counted in
// `hidden`.
std::optional<std::uint64_t> firstDifferenceIn(const pe::PeImage& first,
                                               const pe::PeImage& second, std::uint64_t position1,
                                               std::uint64_t position2, std::int64_t count,
                                               const NoiseMask* noise = nullptr,
                                               std::uint64_t* hidden = nullptr,
                                               Progress* progress = nullptr);

// The header bytes both files skip under "Exclude PE Header": the first section's raw offset,
// when both files have a first section at the same raw offset and it lies inside the count.
std::uint64_t headerSkip(const pe::PeImage& first, const pe::PeImage& second, std::int64_t count);

// Makes that skip at the start of a search: both positions move on by it and the count
// shrinks by it. Says whether anything was skipped, and whether the skipped bytes differ.
struct HeaderSkip {
    bool skipped = false;
    bool bytesDiffer = false;
};
HeaderSkip skipHeader(const pe::PeImage& first, const pe::PeImage& second, std::uint64_t& position1,
                      std::uint64_t& position2, std::int64_t& count, const NoiseMask* noise = nullptr,
                      Progress* progress = nullptr);

} // namespace twinscope::compare
