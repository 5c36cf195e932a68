#include "core/changes/SequenceDiff.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace twinscope::changes {

namespace {

using Index = std::int64_t;

// Runs in order, those that continue each other joined.
std::vector<CommonRun> merged(const std::vector<CommonRun>& runs)
{
    std::vector<CommonRun> merged;
    for (const CommonRun& r : runs) {
        if (r.length == 0)
            continue;
        if (!merged.empty() && merged.back().a + merged.back().length == r.a && merged.back().b + merged.back().length == r.b)
            merged.back().length += r.length;
        else
            merged.push_back(r);
    }
    return merged;
}

// The search for the middle of an edit script, after Myers (1986): a forward search from the
// box's top-left and a backward one from its bottom-right, one edit step at a time, until
// they overlap on a diagonal. Diagonal d holds the points with x - y == d; each search keeps,
// per diagonal, the furthest x it reached. Only diagonals within kMaxEditSteps of the start
// are ever visited, so the two arrays are windows of that size.
class Differ {
public:
    // `limit`: the most steps this diff may take, besides its own bound.
    Differ(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, std::uint64_t limit)
        : a_(a), b_(b), budget_(std::min(workBudget(a.size() + b.size()), limit)),
          // A search never takes more edit steps than there are elements: small diffs, of
          // which there are many, get small windows.
          steps_(Index(std::min<std::size_t>(kMaxEditSteps, a.size() + b.size()))), offset_(steps_ + 2),
          forward_(std::size_t(2 * steps_ + 5)), backward_(std::size_t(2 * steps_ + 5))
    {
    }

    // Whether the search settled for less than a shortest script somewhere (a bound reached).
    bool settled() const { return settled_; }
    std::uint64_t spent() const { return spent_; }

    std::vector<CommonRun> run()
    {
        std::vector<Box> boxes{{0, Index(a_.size()), 0, Index(b_.size())}};
        while (!boxes.empty()) {
            Box box = boxes.back();
            boxes.pop_back();
            trimEqualEnds(box);
            if (box.xoff == box.xlim || box.yoff == box.ylim)
                continue; // all deleted, or all inserted
            if (spent_ >= budget_) {
                settled_ = true;
                continue; // out of work: edits
            }
            const auto [x, y] = middle(box);
            const bool inside = box.xoff <= x && x <= box.xlim && box.yoff <= y && y <= box.ylim;
            if (!inside || (x == box.xoff && y == box.yoff) || (x == box.xlim && y == box.ylim))
                continue; // no split that makes progress: leave the box as edits
            boxes.push_back({x, box.xlim, y, box.ylim});
            boxes.push_back({box.xoff, x, box.yoff, y});
        }
        std::sort(runs_.begin(), runs_.end(), [](const CommonRun& l, const CommonRun& r) { return l.a < r.a; });
        return merged(runs_);
    }

private:
    struct Box {
        Index xoff, xlim, yoff, ylim;
    };
    static constexpr Index kFar = std::numeric_limits<Index>::max();

    bool same(Index x, Index y) const { return a_[std::size_t(x)] == b_[std::size_t(y)]; }

    void trimEqualEnds(Box& box)
    {
        Index n = 0;
        while (box.xoff + n < box.xlim && box.yoff + n < box.ylim && same(box.xoff + n, box.yoff + n))
            ++n;
        if (n > 0) {
            runs_.push_back({std::size_t(box.xoff), std::size_t(box.yoff), std::size_t(n)});
            box.xoff += n;
            box.yoff += n;
        }
        Index m = 0;
        while (box.xlim - m > box.xoff && box.ylim - m > box.yoff && same(box.xlim - m - 1, box.ylim - m - 1))
            ++m;
        if (m > 0) {
            runs_.push_back({std::size_t(box.xlim - m), std::size_t(box.ylim - m), std::size_t(m)});
            box.xlim -= m;
            box.ylim -= m;
        }
        spent_ += std::uint64_t(n + m);
    }

    std::pair<Index, Index> middle(const Box& box)
    {
        const Index dmin = box.xoff - box.ylim, dmax = box.xlim - box.yoff;
        const Index fmid = box.xoff - box.yoff, bmid = box.xlim - box.ylim;
        const bool odd = ((fmid - bmid) & 1) != 0;
        Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
        auto fd = [&](Index d) -> Index& { return forward_[std::size_t(d - fmid + offset_)]; };
        auto bd = [&](Index d) -> Index& { return backward_[std::size_t(d - bmid + offset_)]; };
        fd(fmid) = box.xoff;
        bd(bmid) = box.xlim;
        for (Index c = 1;; ++c) {
            if (fmin > dmin)
                fd(--fmin - 1) = -1;
            else
                ++fmin;
            if (fmax < dmax)
                fd(++fmax + 1) = -1;
            else
                --fmax;
            for (Index d = fmax; d >= fmin; d -= 2) {
                const Index tlo = fd(d - 1), thi = fd(d + 1);
                Index x = tlo < thi ? thi : tlo + 1;
                Index y = x - d;
                const Index x0 = x;
                while (x < box.xlim && y < box.ylim && x >= box.xoff && y >= box.yoff && same(x, y))
                    ++x, ++y;
                spent_ += std::uint64_t(1 + x - x0);
                fd(d) = x;
                if (odd && bmin <= d && d <= bmax && bd(d) <= x)
                    return {x, y};
            }
            if (bmin > dmin)
                bd(--bmin - 1) = kFar;
            else
                ++bmin;
            if (bmax < dmax)
                bd(++bmax + 1) = kFar;
            else
                --bmax;
            for (Index d = bmax; d >= bmin; d -= 2) {
                const Index tlo = bd(d - 1), thi = bd(d + 1);
                Index x = tlo < thi ? tlo : thi - 1;
                Index y = x - d;
                const Index x0 = x;
                while (x > box.xoff && y > box.yoff && x <= box.xlim && y <= box.ylim && same(x - 1, y - 1))
                    --x, --y;
                spent_ += std::uint64_t(1 + x0 - x);
                bd(d) = x;
                if (!odd && fmin <= d && d <= fmax && x <= fd(d))
                    return {x, y};
            }
            if (c >= steps_ || spent_ >= budget_) {
                settled_ = true;
                return furthest(box, fmin, fmax, bmin, bmax, fd, bd);
            }
        }
    }

    // Too costly to finish: the split on the diagonal either search has got furthest along.
    template <class F, class B>
    static std::pair<Index, Index> furthest(const Box& box, Index fmin, Index fmax, Index bmin, Index bmax, F& fd, B& bd)
    {
        Index fxybest = -1, fxbest = box.xoff;
        for (Index d = fmax; d >= fmin; d -= 2) {
            Index x = std::min(fd(d), box.xlim);
            Index y = x - d;
            if (box.ylim < y) {
                x = box.ylim + d;
                y = box.ylim;
            }
            if (fxybest < x + y) {
                fxybest = x + y;
                fxbest = x;
            }
        }
        Index bxybest = kFar, bxbest = box.xlim;
        for (Index d = bmax; d >= bmin; d -= 2) {
            Index x = std::max(box.xoff, bd(d));
            Index y = x - d;
            if (y < box.yoff) {
                x = box.yoff + d;
                y = box.yoff;
            }
            if (x + y < bxybest) {
                bxybest = x + y;
                bxbest = x;
            }
        }
        if ((box.xlim + box.ylim) - bxybest < fxybest - (box.xoff + box.yoff))
            return {fxbest, fxybest - fxbest};
        return {bxbest, bxybest - bxbest};
    }

    std::span<const std::uint64_t> a_, b_;
    std::uint64_t budget_;
    Index steps_, offset_;
    std::uint64_t spent_ = 0;
    bool settled_ = false;
    std::vector<Index> forward_, backward_;
    std::vector<CommonRun> runs_;
};

// The elements that occur once in `a` and once in `b`, as pairs (index in a, index in b), the
// longest chain of them that increases in both (patience sorting): lines that can only go with
// each other, and never cross.
std::vector<std::pair<std::size_t, std::size_t>> uniqueAnchors(std::span<const std::uint64_t> a,
                                                               std::span<const std::uint64_t> b)
{
    struct Seen {
        std::uint32_t inA = 0, inB = 0;
        std::size_t at = 0; // index in a
    };
    std::unordered_map<std::uint64_t, Seen> seen;
    seen.reserve(a.size() + b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        Seen& s = seen[a[i]];
        s.inA += s.inA < 2 ? 1 : 0;
        s.at = i;
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs; // by index in b
    for (std::size_t j = 0; j < b.size(); ++j)
        if (auto it = seen.find(b[j]); it != seen.end())
            it->second.inB += it->second.inB < 2 ? 1 : 0;
    for (std::size_t j = 0; j < b.size(); ++j)
        if (auto it = seen.find(b[j]); it != seen.end() && it->second.inA == 1 && it->second.inB == 1)
            pairs.emplace_back(it->second.at, j);
    // The longest chain increasing in a, over pairs taken in b's order.
    std::vector<std::size_t> tails, previous(pairs.size(), pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[k].first,
                                         [&](std::size_t t, std::size_t i) { return pairs[t].first < i; });
        if (at != tails.begin())
            previous[k] = *std::prev(at);
        if (at == tails.end())
            tails.push_back(k);
        else
            *at = k;
    }
    std::vector<std::pair<std::size_t, std::size_t>> chain;
    for (std::size_t k = tails.empty() ? pairs.size() : tails.back(); k < pairs.size(); k = previous[k])
        chain.push_back(pairs[k]);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The runs of a and b lined up at `anchors`, the stretches between them diffed one by one, all
// of them within `budget` steps.
std::vector<CommonRun> diffBetween(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                                   const std::vector<std::pair<std::size_t, std::size_t>>& anchors, std::uint64_t budget)
{
    std::vector<CommonRun> out;
    std::size_t ia = 0, ib = 0;
    auto stretch = [&](std::size_t ja, std::size_t jb) {
        Differ d(a.subspan(ia, ja - ia), b.subspan(ib, jb - ib), budget);
        for (const CommonRun& r : d.run())
            out.push_back({ia + r.a, ib + r.b, r.length});
        budget -= std::min(budget, d.spent());
    };
    for (const auto& [i, j] : anchors) {
        stretch(i, j);
        out.push_back({i, j, 1});
        ia = i + 1;
        ib = j + 1;
    }
    stretch(a.size(), b.size());
    return out;
}

} // namespace

std::vector<CommonRun> diffSequences(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                                     DiffBudget* shared)
{
    const std::uint64_t limit = shared ? shared->left : kMaxDiffWork;
    // A long pair is diffed whole first; only where that search had to settle are the two
    // lined up at their unique elements instead.
    Differ whole(a, b, limit);
    std::vector<CommonRun> runs = whole.run();
    std::uint64_t spent = whole.spent();
    if (a.size() + b.size() > kAnchoredAbove && whole.settled() && spent < limit) {
        const std::uint64_t budget = std::min(workBudget(a.size() + b.size()), limit - spent);
        std::vector<CommonRun> anchored = merged(diffBetween(a, b, uniqueAnchors(a, b), budget));
        spent += budget; // at most: what the stretches took is not told apart
        // The one that pairs more (elements that repeat leave few unique ones to line up at).
        const auto paired = [](const std::vector<CommonRun>& r) {
            std::size_t n = 0;
            for (const CommonRun& c : r)
                n += c.length;
            return n;
        };
        if (paired(anchored) >= paired(runs))
            runs = std::move(anchored);
    }
    if (shared)
        shared->left -= std::min(shared->left, spent);
    return runs;
}

} // namespace twinscope::changes
