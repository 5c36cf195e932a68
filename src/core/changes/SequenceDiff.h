#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace twinscope::changes {

// A run of equal elements: a[a .. a + length) equals b[b .. b + length).
struct CommonRun {
    std::size_t a = 0, b = 0, length = 0;
    friend bool operator==(const CommonRun&, const CommonRun&) = default;
};

// Steps that several diffs may take together (all those of one comparison that refine what
// the first ones left), so that many small diffs of hostile input cost no more than one.
struct DiffBudget {
    std::uint64_t left = 0;
};

// The common runs of a shortest edit script between `a` and `b` (Myers' O((N+M)·D) search in
// linear space), in order and increasing in both sequences; what lies between them is deleted
// from `a` or inserted from `b`. Bounds keep hostile input cheap: a single search that needs
// more than `kMaxEditSteps` edit steps settles for the furthest-reaching split found so far,
// and once the diff has done `workBudget(N + M)` steps (or spent `shared`, when given) the rest
// is matched only by common beginnings and ends. The script stays a correct one; it may just
// not be the shortest. Sequences longer together than `kAnchoredAbove` whose search had to
// settle are lined up at the elements that occur once in each instead (the longest chain of
// them that never crosses), and the stretches between those diffed with one more such budget
// among them: two large sections with many edits would else spend the search's bounds long
// before its end.
std::vector<CommonRun> diffSequences(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                                     DiffBudget* shared = nullptr);

// Walks a diff of sequences of `na` and `nb` elements in order: `gap(ia, ja, ib, jb)` for each
// stretch between common runs that is not empty on both sides (a[ia..ja), b[ib..jb)), and
// `same(i, j)` for each pair of equal elements.
template <class Gap, class Same>
void walkRuns(const std::vector<CommonRun>& runs, std::size_t na, std::size_t nb, Gap&& gap, Same&& same)
{
    std::size_t ia = 0, ib = 0;
    for (const CommonRun& r : runs) {
        if (ia != r.a || ib != r.b)
            gap(ia, r.a, ib, r.b);
        for (std::size_t t = 0; t < r.length; ++t)
            same(r.a + t, r.b + t);
        ia = r.a + r.length;
        ib = r.b + r.length;
    }
    if (ia != na || ib != nb)
        gap(ia, na, ib, nb);
}

inline constexpr std::size_t kMaxEditSteps = 4096;
inline constexpr std::size_t kAnchoredAbove = 2 * kMaxEditSteps;
// Steps of one diff: some per element, never more than about a second's worth.
inline constexpr std::uint64_t kMaxDiffWork = std::uint64_t{1} << 28;
constexpr std::uint64_t workBudget(std::uint64_t elements)
{
    return std::min<std::uint64_t>(64 * elements + (std::uint64_t{1} << 24), kMaxDiffWork);
}

} // namespace twinscope::changes
