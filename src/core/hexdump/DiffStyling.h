#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/hexdump/DumpText.h"

namespace twinscope::hexdump {

constexpr int kOffsetStyle = 3; // blue offset column
constexpr int kDiffStyle = 8;   // differing bytes, on the highlight colour

// `length` characters from text position `start` get `style`.
struct StyleRun {
    std::size_t start = 0;
    std::size_t length = 0;
    int style = 0;
    friend bool operator==(const StyleRun&, const StyleRun&) = default;
};

// The offset column of every line of a text of `textLength` that starts at or before `upTo`,
// in a dump whose lines have `offsetDigits` digits of offset (8 or 16).
std::vector<StyleRun> offsetStyleRuns(std::size_t textLength, std::size_t upTo,
                                      int offsetDigits = kDumpOffsetDigits);

// The differing bytes of two dumps, compared line by line and byte cell by byte cell over
// the lines starting at or before `upTo`: each differing byte's hex cell (its two digits
// and the separator after them) and its character cell. The same runs apply to both panes.
// A cell that lies past the end of either text is never marked.
std::vector<StyleRun> diffStyleRuns(std::string_view left, std::string_view right,
                                    std::size_t upTo);

// A pane's dump and how many digits of offset its lines have (see dumpOffsetDigits).
struct PaneDump {
    std::string_view text;
    int offsetDigits = kDumpOffsetDigits;
};
struct PaneStyleRuns {
    std::vector<StyleRun> left, right;
};
// The same marks for two dumps whose offset columns may differ in width: line k of one is
// compared with line k of the other, byte cell by byte cell, over their first `lines` lines,
// and each pane gets its runs at its own columns.
PaneStyleRuns diffStyleRuns(PaneDump left, PaneDump right, std::size_t lines);

// One side of a difference as its dump shows it: the file, the differing byte and the dump's
// range [start, end).
struct DumpSide {
    std::span<const std::uint8_t> bytes;
    std::uint64_t difference = 0;
    std::uint64_t start = 0, end = 0;
};

// Which of the 16 cells of the dump line at offset `lineStart` (a multiple of 16) of `mine`
// hold a byte that differs from its counterpart: the byte at the same distance from the
// difference in `other`. Byte by byte, so it holds however the two dumps are aligned; cells
// outside either dump's range are never marked.
std::array<bool, 16> differingCells(const DumpSide& mine, const DumpSide& other, std::uint64_t lineStart);

} // namespace twinscope::hexdump
