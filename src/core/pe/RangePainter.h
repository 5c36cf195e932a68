#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>

namespace twinscope::pe {

// Paints ranges from the highest priority down: each range only fills what is still
// uncovered. Covered ranges are kept merged, so every range costs O(log n) amortised no
// matter how the file stacks its sections; a range already covered costs one lookup and
// changes nothing.
class RangePainter {
public:
    // Whether every byte of [begin, end) is painted already.
    bool covers(std::uint64_t begin, std::uint64_t end) const
    {
        if (begin >= end)
            return true;
        auto it = covered_.upper_bound(begin);
        return it != covered_.begin() && std::prev(it)->second >= end;
    }

    template <class Emit>
    void paint(std::uint64_t begin, std::uint64_t end, Emit&& emit)
    {
        if (begin >= end)
            return;
        auto it = covered_.upper_bound(begin);
        if (it != covered_.begin()) {
            auto prev = std::prev(it);
            if (prev->second >= end)
                return; // all painted
            if (prev->second >= begin)
                it = prev;
        }
        std::uint64_t cur = begin;
        std::uint64_t mergedBegin = begin;
        std::uint64_t mergedEnd = end;
        // The first range touched is kept and widened; the others are merged into it.
        auto kept = covered_.end();
        while (it != covered_.end() && it->first <= end) {
            if (it->first > cur)
                emit(cur, it->first);
            cur = std::max(cur, it->second);
            mergedBegin = std::min(mergedBegin, it->first);
            mergedEnd = std::max(mergedEnd, it->second);
            if (kept == covered_.end())
                kept = it++;
            else
                it = covered_.erase(it);
        }
        if (cur < end)
            emit(cur, end);
        if (kept == covered_.end()) {
            covered_.emplace_hint(it, mergedBegin, mergedEnd);
        } else if (kept->first == mergedBegin) {
            kept->second = mergedEnd;
        } else { // the key moves down: the node is reused, nothing is allocated
            auto node = covered_.extract(kept);
            node.key() = mergedBegin;
            node.mapped() = mergedEnd;
            covered_.insert(std::move(node));
        }
    }

private:
    std::map<std::uint64_t, std::uint64_t> covered_; // begin -> end, disjoint, not touching
};

} // namespace twinscope::pe
