#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace twinscope::pe {

// Which rows of a collapsible listing are shown: a row is shown when every ancestor is
// expanded. `Rows` is any sequence of records with `level` and `expanded` members; a row's
// ancestors are the nearest earlier rows of each smaller level.
template <class Rows>
std::vector<bool> shownRows(const Rows& rows)
{
    std::vector<bool> shown;
    shown.reserve(rows.size());
    std::optional<int> hidingLevel; // level of the collapsed row whose subtree is hidden
    for (const auto& row : rows) {
        const int level = row.level;
        if (hidingLevel && level > *hidingLevel) {
            shown.push_back(false);
            continue;
        }
        hidingLevel.reset();
        shown.push_back(true);
        if (!row.expanded)
            hidingLevel = level;
    }
    return shown;
}

// Whether each row has a marked row somewhere beneath it (among the rows its folding hides),
// so that a folded group need not hide a difference. `marks` holds one flag per row.
template <class Rows>
std::vector<bool> marksBeneath(const Rows& rows, const std::vector<bool>& marks)
{
    // From the end: `run[l]` says whether the rows after the current one, up to the first of
    // level l or less, hold a mark. Levels are few, but a hostile list's are capped all the same.
    constexpr int kDeepest = 64;
    std::vector<bool> beneath(rows.size(), false);
    std::array<bool, kDeepest + 1> run{};
    for (std::size_t i = rows.size(); i-- > 0;) {
        const int level = std::clamp(int(rows[i].level), 0, kDeepest);
        beneath[i] = run[std::size_t(level)];
        const bool marked = i < marks.size() && marks[i];
        for (int l = 0; l <= kDeepest; ++l)
            run[std::size_t(l)] = l < level && (run[std::size_t(l)] || marked);
    }
    return beneath;
}

} // namespace twinscope::pe
