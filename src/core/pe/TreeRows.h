#pragma once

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

} // namespace twinscope::pe
