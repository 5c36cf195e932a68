// The edit scripts everything else is built on: common runs that are really common and in
// order, the shortest where the search can afford it, and long pairs with many edits lined up
// at what they share rather than given up on.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/changes/SequenceDiff.h"

using twinscope::changes::CommonRun;
using twinscope::changes::diffSequences;

namespace {

// The elements the runs pair up, after checking that they are an edit script: each run's
// elements equal, the runs increasing in both sequences and within them.
std::size_t paired(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b,
                   const std::vector<CommonRun>& runs)
{
    std::size_t n = 0, ea = 0, eb = 0;
    for (const CommonRun& r : runs) {
        EXPECT_GE(r.a, ea);
        EXPECT_GE(r.b, eb);
        EXPECT_LE(r.a + r.length, a.size());
        EXPECT_LE(r.b + r.length, b.size());
        for (std::size_t k = 0; k < r.length && r.a + k < a.size() && r.b + k < b.size(); ++k)
            EXPECT_EQ(a[r.a + k], b[r.b + k]);
        ea = r.a + r.length;
        eb = r.b + r.length;
        n += r.length;
    }
    return n;
}

std::vector<std::uint64_t> upTo(std::uint64_t n)
{
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

} // namespace

TEST(SequenceDiff, RunsAreAShortestScriptOrLineUpAtWhatIsShared)
{
    const struct {
        const char* what;
        std::vector<std::uint64_t> a, b;
        std::optional<std::size_t> paired; // elements in common runs; none: only a sound script asked
    } cases[] = {
        {"alike", {1, 2, 3}, {1, 2, 3}, 3},
        {"one put in", {1, 2, 3}, {1, 9, 2, 3}, 3},
        {"one taken out at the end", {1, 2, 3}, {1, 2}, 2},
        {"nothing in common", {1, 2}, {3, 4}, 0},
        {"one side empty", {}, {1, 2}, 0},
        // Long, with more edits than one search affords: every third element replaced. What is
        // left, unique to each and in order, still lines up, the second file's side included.
        {"30,000 elements, every third replaced",
         upTo(30000),
         [] {
             std::vector<std::uint64_t> b = upTo(30000);
             for (std::size_t i = 0; i < b.size(); i += 3)
                 b[i] += 1000000;
             b.insert(b.begin(), 7777777); // and one put in front, so that the sides differ in length
             return b;
         }(),
         20000},
        // Elements that each occur twice, in overlapping pairs (x(l+1), x(l), then one of each
        // side's own): none is unique at first, each becomes unique once what is before it is
        // cut off. Lining such a pair up level by level would recurse once per element (and
        // overflow the stack); what comes out need only be a sound script, soon.
        {"120,000 elements, each twice, every third unlike",
         [] {
             std::vector<std::uint64_t> a;
             for (std::uint64_t l = 1; l <= 40000; ++l)
                 a.insert(a.end(), {1000000000 + l + 1, 1000000000 + l, 5000000000 + l});
             return a;
         }(),
         [] {
             std::vector<std::uint64_t> b;
             for (std::uint64_t l = 1; l <= 40000; ++l)
                 b.insert(b.end(), {1000000000 + l + 1, 1000000000 + l, 9000000000 + l});
             return b;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t there = paired(c.a, c.b, diffSequences(c.a, c.b));
        const std::size_t back = paired(c.b, c.a, diffSequences(c.b, c.a));
        if (c.paired) {
            EXPECT_EQ(there, *c.paired);
            EXPECT_EQ(back, *c.paired) << "the other way round";
        }
    }
}
