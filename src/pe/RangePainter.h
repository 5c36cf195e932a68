#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace twinscope::pe {

// Paints ranges from the highest priority down: each range only fills what is still
// uncovered. Covered ranges are kept merged, so every range costs O(log n) amortised no
// matter how the file stacks its sections.
class RangePainter {
public:
    template <class Emit>
    void paint(std::uint64_t begin, std::uint64_t end, Emit&& emit)
    {
        if (begin >= end)
            return;
        auto it = covered_.upper_bound(begin);
        if (it != covered_.begin()) {
            auto prev = std::prev(it);
            if (prev->second >= begin)
                it = prev;
        }
        std::uint64_t cur = begin;
        std::uint64_t mergedBegin = begin;
        std::uint64_t mergedEnd = end;
        while (it != covered_.end() && it->first <= end) {
            if (it->first > cur)
                emit(cur, it->first);
            cur = std::max(cur, it->second);
            mergedBegin = std::min(mergedBegin, it->first);
            mergedEnd = std::max(mergedEnd, it->second);
            it = covered_.erase(it);
        }
        if (cur < end)
            emit(cur, end);
        covered_.emplace(mergedBegin, mergedEnd);
    }

private:
    std::map<std::uint64_t, std::uint64_t> covered_; // begin -> end, disjoint, not touching
};

} // namespace twinscope::pe
