#include "core/hexdump/DiffStyling.h"

#include "core/hexdump/DumpText.h"

#include <algorithm>

namespace twinscope::hexdump {

std::vector<StyleRun> offsetStyleRuns(std::size_t textLength, std::size_t upTo)
{
    std::vector<StyleRun> runs;
    for (std::size_t p = 0; p <= upTo && p < textLength; p += kDumpLinePitch)
        runs.push_back({p, 8, kOffsetStyle});
    return runs;
}

std::vector<StyleRun> diffStyleRuns(std::string_view left, std::string_view right,
                                    std::size_t upTo)
{
    std::vector<StyleRun> runs;
    // Three characters of a text from `at`; positions past its end contribute nothing.
    auto group = [](std::string_view text, std::size_t at) {
        return at < text.size() ? text.substr(at, 3) : std::string_view{};
    };
    const std::size_t longer = std::max(left.size(), right.size());
    for (std::size_t line = 0; line <= upTo && line < longer; line += kDumpLinePitch) {
        for (std::size_t g = 3; g < 19; ++g) { // groups 0-2 are the offset and its space
            const std::size_t at = line + 3 * g;
            const std::string_view a = group(left, at);
            const std::string_view b = group(right, at);
            if (a.empty() || b.empty() || a == b)
                continue;
            runs.push_back({at, 3, kDiffStyle});
            runs.push_back({line + 55 + g, 1, kDiffStyle}); // the byte's character cell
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
