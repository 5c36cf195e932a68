#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

namespace twinscope::changes {

// Ranges [begin, end), merged where they overlap or touch, for a quick "is it inside" look-up.
class RangeSet {
public:
    RangeSet() = default;
    explicit RangeSet(std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges)
    {
        std::sort(ranges.begin(), ranges.end());
        for (const auto& r : ranges) {
            // Sorting by begin means only the last range kept can meet the next one: [10, 20) and
            // [20, 30) become [10, 30).
            if (!ranges_.empty() && r.first <= ranges_.back().second)
                ranges_.back().second = std::max(ranges_.back().second, r.second);
            else
                ranges_.push_back(r);
        }
    }

    bool holds(std::uint64_t at) const
    {
        // Finds the first range that begins after `at`; the one before it is the only one that can
        // hold it.
        auto it = std::upper_bound(ranges_.begin(), ranges_.end(), at,
                                   [](std::uint64_t v, const auto& r) { return v < r.first; });
        return it != ranges_.begin() && at < std::prev(it)->second;
    }
    bool empty() const { return ranges_.empty(); }

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

// Whether any of sorted, disjoint [begin, end) `ranges` overlaps [from, to).
inline bool overlapsAny(std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges, std::uint64_t from, std::uint64_t to)
{
    const auto it = std::lower_bound(ranges.begin(), ranges.end(), from, [](const auto& r, std::uint64_t at) { return r.second <= at; });
    return it != ranges.end() && it->first < to;
}

} // namespace twinscope::changes
