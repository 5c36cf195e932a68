#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace twinscope::changes {

// A run of equal elements: a[a .. a + length) equals b[b .. b + length).
struct CommonRun {
    std::size_t a = 0, b = 0, length = 0;
    friend bool operator==(const CommonRun&, const CommonRun&) = default;
};

// The common runs of a shortest edit script between `a` and `b` (Myers' O((N+M)·D) search in
// linear space), in order and increasing in both sequences; what lies between them is deleted
// from `a` or inserted from `b`. Two bounds keep hostile input cheap: a single search that
// needs more than `kMaxEditSteps` edit steps settles for the furthest-reaching split found so
// far, and once the whole diff has done `workBudget(N + M)` steps the rest is matched only by
// common beginnings and ends. The script stays a correct one; it may just not be the shortest.
std::vector<CommonRun> diffSequences(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

inline constexpr std::size_t kMaxEditSteps = 4096;
// Steps of one diff: some per element, never more than about a second's worth.
inline constexpr std::uint64_t kMaxDiffWork = std::uint64_t{1} << 28;
constexpr std::uint64_t workBudget(std::uint64_t elements)
{
    return std::min<std::uint64_t>(64 * elements + (std::uint64_t{1} << 24), kMaxDiffWork);
}

} // namespace twinscope::changes
