#include "core/hexdump/DiffStyling.h"

#include "core/hexdump/DumpText.h"

#include <algorithm>

namespace twinscope::hexdump {

namespace {

// The digits of offset a dump's lines have, as renderDump takes them: 16, or else 8.
std::size_t digitsOf(int offsetDigits)
{
    return offsetDigits == kWideDumpOffsetDigits ? kWideDumpOffsetDigits : kDumpOffsetDigits;
}
std::size_t linePitch(int offsetDigits) { return kDumpLinePitch + digitsOf(offsetDigits) - kDumpOffsetDigits; }
// How far a line's hex and character cells stand right of where an 8-digit line has them.
std::size_t cellShift(int offsetDigits) { return digitsOf(offsetDigits) - kDumpOffsetDigits; }

} // namespace

std::vector<StyleRun> offsetStyleRuns(std::size_t textLength, std::size_t upTo, int offsetDigits)
{
    std::vector<StyleRun> runs;
    for (std::size_t p = 0; p <= upTo && p < textLength; p += linePitch(offsetDigits))
        runs.push_back({p, digitsOf(offsetDigits), kOffsetStyle});
    return runs;
}

std::vector<StyleRun> diffStyleRuns(std::string_view left, std::string_view right,
                                    std::size_t upTo)
{
    // Lines of the same width: the marks of one pane are those of the other.
    return diffStyleRuns(PaneDump{left}, PaneDump{right}, upTo / kDumpLinePitch + 1).left;
}

PaneStyleRuns diffStyleRuns(PaneDump left, PaneDump right, std::size_t lines)
{
    PaneStyleRuns runs;
    // Three characters of a text from `at`; positions past its end contribute nothing.
    auto group = [](std::string_view text, std::size_t at) {
        return at < text.size() ? text.substr(at, 3) : std::string_view{};
    };
    const std::size_t pitchL = linePitch(left.offsetDigits), pitchR = linePitch(right.offsetDigits);
    const std::size_t shiftL = cellShift(left.offsetDigits), shiftR = cellShift(right.offsetDigits);
    for (std::size_t k = 0; k < lines; ++k) {
        const std::size_t lineL = k * pitchL + shiftL, lineR = k * pitchR + shiftR;
        if (lineL >= left.text.size() && lineR >= right.text.size())
            break;
        for (std::size_t g = 3; g < 19; ++g) { // groups 0-2 are the offset and its space
            const std::string_view a = group(left.text, lineL + 3 * g);
            const std::string_view b = group(right.text, lineR + 3 * g);
            if (a.empty() || b.empty() || a == b)
                continue;
            runs.left.push_back({lineL + 3 * g, 3, kDiffStyle});
            runs.left.push_back({lineL + 55 + g, 1, kDiffStyle}); // the byte's character cell
            runs.right.push_back({lineR + 3 * g, 3, kDiffStyle});
            runs.right.push_back({lineR + 55 + g, 1, kDiffStyle});
        }
    }
    return runs;
}

std::array<bool, 16> differingCells(const DumpSide& mine, const DumpSide& other, std::uint64_t lineStart)
{
    std::array<bool, 16> cells{};
    const std::uint64_t mineEnd = std::min<std::uint64_t>(mine.end, mine.bytes.size());
    const std::uint64_t otherEnd = std::min<std::uint64_t>(other.end, other.bytes.size());
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint64_t at = lineStart + i;
        if (at < mine.start || at >= mineEnd || at + other.difference < mine.difference)
            continue;
        const std::uint64_t there = at + other.difference - mine.difference;
        if (there < other.start || there >= otherEnd)
            continue;
        cells[i] = mine.bytes[at] != other.bytes[there];
    }
    return cells;
}

} // namespace twinscope::hexdump
