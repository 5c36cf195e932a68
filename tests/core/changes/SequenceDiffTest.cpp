// The edit scripts everything else is built on: common runs that are really common and in
// order, the shortest where the search can afford it, and long pairs with many edits lined up
// at what they share rather than given up on.
#include <gtest/gtest.h>

#include <cstdint>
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
        std::size_t paired; // elements in common runs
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(paired(c.a, c.b, diffSequences(c.a, c.b)), c.paired);
        EXPECT_EQ(paired(c.b, c.a, diffSequences(c.b, c.a)), c.paired) << "the other way round";
    }
}
