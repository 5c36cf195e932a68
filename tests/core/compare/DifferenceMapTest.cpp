#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "core/compare/CompareSession.h"
#include "core/compare/DifferenceMap.h"
#include "support/CodePair.h"
#include "support/NoisyPe.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using compare::DifferenceMap;
using compare::MapExtent;

namespace {

struct Expected {
    std::uint64_t offset, length, differing;
    friend bool operator==(const Expected&, const Expected&) = default;
};

std::ostream& operator<<(std::ostream& os, const Expected& e)
{
    return os << std::hex << e.offset << "+" << e.length << " (" << std::dec << e.differing << ")";
}

// The regions of a plain byte-by-byte walk over an extent, for the scan to agree with: each
// with both its offsets, and whether every differing pair in it lies in noise in both files.
struct Walked {
    std::uint64_t offset1, offset2, length, differing;
    bool noise;
    friend bool operator==(const Walked&, const Walked&) = default;
};

std::ostream& operator<<(std::ostream& os, const Walked& w)
{
    return os << std::hex << w.offset1 << "/" << w.offset2 << "+" << w.length << " (" << std::dec << w.differing
              << (w.noise ? ", noise)" : ")");
}

bool inNoise(const std::vector<pe::NoiseRange>& ranges, std::uint64_t offset)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const pe::NoiseRange& r) { return r.offset <= offset && offset < r.end(); });
}

std::vector<Walked> plainWalk(const Bytes& a, const Bytes& b, const MapExtent& extent, std::uint64_t gap,
                              const std::vector<pe::NoiseRange>& noise1, const std::vector<pe::NoiseRange>& noise2)
{
    std::vector<Walked> out;
    std::uint64_t last = 0;
    for (std::uint64_t i = 0; i < extent.count; ++i) {
        const std::uint64_t o1 = extent.start1 + i, o2 = extent.start2 + i;
        if (a[o1] == b[o2])
            continue;
        const bool noise = inNoise(noise1, o1) && inNoise(noise2, o2);
        if (!out.empty() && i - last - 1 < gap) {
            out.back().length = o1 - out.back().offset1 + 1;
            ++out.back().differing;
            out.back().noise = out.back().noise && noise;
        } else {
            out.push_back({o1, o2, 1, 1, noise});
        }
        last = i;
    }
    return out;
}

std::vector<Walked> walkedOf(const DifferenceMap& map)
{
    std::vector<Walked> out;
    for (const auto& r : map.regions)
        out.push_back({r.offset1, r.offset2, r.length, r.differing, r.noise});
    return out;
}

std::vector<Expected> regionsOf(const DifferenceMap& map)
{
    std::vector<Expected> out;
    for (const auto& r : map.regions)
        out.push_back({r.offset1, r.length, r.differing});
    return out;
}

DifferenceMap mapOf(const Bytes& a, const Bytes& b, const MapExtent& extent, compare::MapOptions options = {})
{
    const pe::PeImage first = mustParse(a), second = mustParse(b);
    return compare::mapDifferences(first, second, extent, options);
}

// Two builds that differ in a DOS header byte, the link time stamp (noise) and a byte of .rdata.
std::pair<NoisyPe, NoisyPe> realNoiseReal()
{
    return {noisyPe(), noisyPe([](Bytes& bytes, const Layout& l) {
                bytes[0x1C] ^= 1;
                put32(bytes, l.ntHeaders + 8, 0x5EED5EED);
                bytes[NoisyPe::kRdataRaw + 0x800] = 0xCC;
            })};
}

} // namespace

TEST(DifferenceMap, RegionsTouchJoinAcrossShortGapsAndReachTheFileEnds)
{
    const Bytes a = codeFile(false, 0x800, {});
    Bytes b = a;
    for (std::uint32_t k = 0x300; k < 0x304; ++k) // touching
        b[k] ^= 0xFF;
    b[0x400] ^= 1; // 7 equal bytes between: one region
    b[0x408] ^= 1;
    b[0x500] ^= 1; // 8 equal bytes between: two
    b[0x509] ^= 1;
    b[0x1C] ^= 1;           // in the DOS header's reserved words
    b[b.size() - 1] ^= 1;   // the last byte of the file
    const std::uint64_t size = a.size();

    const DifferenceMap whole = mapOf(a, b, {0, 0, size, false});
    const std::vector<Expected> expected = {{0x1C, 1, 1},   {0x300, 4, 4}, {0x400, 9, 2},
                                            {0x500, 1, 1},  {0x509, 1, 1}, {size - 1, 1, 1}};
    EXPECT_EQ(regionsOf(whole), expected);
    EXPECT_EQ(whole.regionCount, 6u);
    EXPECT_EQ(whole.differingBytes, 10u);
    EXPECT_FALSE(whole.headerSkipped);
    EXPECT_EQ(whole.sectionName(whole.regions[0], 0), "PE Header");
    EXPECT_EQ(whole.sectionName(whole.regions[1], 0), ".text");
    EXPECT_EQ(whole.sectionName(whole.regions[1], 1), ".text");
    EXPECT_EQ(whole.sectionName(whole.regions[5], 1), ".data");
    EXPECT_EQ(compare::regionSections(whole), (std::vector<std::string>{"PE Header", ".text", ".data"}));

    // The header skip leaves the stub out, as the steps do, and says that those bytes differ.
    const DifferenceMap skipped = mapOf(a, b, {0, 0, size, true});
    EXPECT_TRUE(skipped.headerSkipped);
    EXPECT_TRUE(skipped.skippedBytesDiffer);
    EXPECT_EQ(regionsOf(skipped), std::vector<Expected>(expected.begin() + 1, expected.end()));

    // An extent longer than the files stops at their ends; one that starts past them is empty.
    EXPECT_EQ(regionsOf(mapOf(a, b, {0, 0, size * 4, false})), expected);
    EXPECT_TRUE(mapOf(a, b, {size + 5, size + 5, 100, false}).regions.empty());

    // Lookups by file offset: the region holding it, else the nearest.
    EXPECT_EQ(whole.regionAtOrAfter(0x402), 2u);
    EXPECT_EQ(whole.regionAtOrAfter(0x409), 3u);
    EXPECT_EQ(whole.regionAtOrAfter(size), whole.regions.size());
    EXPECT_EQ(whole.nearestRegion(0), 0u);
    EXPECT_EQ(whole.nearestRegion(0x405), 2u);
    EXPECT_EQ(whole.nearestRegion(0x4FE), 3u);
    EXPECT_EQ(whole.nearestRegion(0x40A), 2u);
    EXPECT_EQ(whole.nearestRegion(size * 2), 5u);
}

TEST(DifferenceMap, AgreesWithAPlainWalkInRangesAndForAnyGap)
{
    // Scattered, clustered and dense differences, with the second file's stretch shifted: it
    // holds the first file's bytes 0x10 later.
    constexpr std::uint64_t kShift = 0x10;
    const Bytes a = codeFile(false, 0x4000, {});
    Bytes shifted = a;
    shifted.insert(shifted.begin() + 0x200, kShift, 0x00);
    // Build noise at the same pairs in both files, four bytes long in one and eight in the other:
    // at 0x1100 only the short run's bytes differ; at 0x1400 and 0x1700 a real difference lies
    // past the short run but inside the long one, within the joining gap of the larger gaps.
    const std::vector<pe::NoiseRange> noise1 = {{0x1100, 4, pe::NoiseKind::LinkTime},
                                                {0x1400, 4, pe::NoiseKind::LinkTime},
                                                {0x1700, 8, pe::NoiseKind::RichHeader}};
    const std::vector<pe::NoiseRange> noise2 = {{0x1100 + kShift, 8, pe::NoiseKind::RichHeader},
                                                {0x1400 + kShift, 8, pe::NoiseKind::RichHeader},
                                                {0x1700 + kShift, 4, pe::NoiseKind::LinkTime}};
    const auto mask = std::make_shared<const compare::NoiseMask>(noise1, noise2);
    const std::pair<std::uint64_t, std::vector<std::uint64_t>> noisy[] = {
        {0x1100, {1, 2}}, {0x1400, {1, 5}}, {0x1700, {1, 5}}}; // the pairs changed, from the run's start
    std::mt19937 random(7);
    for (const std::uint64_t gap : {1u, 3u, 8u, 16u}) {
        for (const int density : {2, 40, 400}) {
            Bytes b = shifted;
            for (std::size_t k = 0x200 + kShift; k < b.size(); ++k)
                if (static_cast<int>(random() % 1000) < density)
                    b[k] ^= static_cast<std::uint8_t>(1 + random() % 255);
            for (std::size_t k = 0x2000; k < 0x2100; ++k) // one dense stretch
                b[k] ^= 0x5A;
            for (const auto& [at, changed] : noisy) {
                for (std::uint64_t k = at - 0x28; k < at + 0x30; ++k) // nothing else near the noise
                    b[k + kShift] = a[k];
                for (const std::uint64_t k : changed)
                    b[at + k + kShift] ^= 0xFF;
            }
            compare::MapOptions options;
            options.joinGap = gap;
            options.noise = mask;
            SCOPED_TRACE("gap " + std::to_string(gap) + " density " + std::to_string(density));

            const MapExtent whole{0x200, 0x200 + kShift, a.size() - 0x200, false};
            const DifferenceMap map = mapOf(a, b, whole, options);
            const std::vector<Walked> walked = plainWalk(a, b, whole, gap, noise1, noise2);
            EXPECT_EQ(walkedOf(map), walked);
            // The stretch in the short runs alone is noise: the walk is not vacuous.
            EXPECT_NE(std::find(walked.begin(), walked.end(), Walked{0x1101, 0x1111, 2, 2, true}), walked.end());

            // A range: a stretch of the first file against the same bytes of the second.
            const MapExtent range{0x1003, 0x1003 + kShift, 0x1801, false};
            EXPECT_EQ(walkedOf(mapOf(a, b, range, options)), plainWalk(a, b, range, gap, noise1, noise2));
        }
    }
}

TEST(DifferenceMap, ShiftedStartsGiveBothOffsets)
{
    // The second file holds the first one's code 0x30 bytes later.
    const Bytes a = codeFile(false, 0x800, {{0x300, {0xCC, 0xCC}}});
    const Bytes b = codeFile(false, 0x800, {{0x330, {0xCD}}});
    const DifferenceMap map = mapOf(a, b, {0x2F0, 0x320, 0x20, false});
    ASSERT_EQ(map.regions.size(), 1u);
    EXPECT_EQ(map.regions[0].offset1, 0x300u);
    EXPECT_EQ(map.regions[0].offset2, 0x330u);
    EXPECT_EQ(map.regions[0].length, 2u); // CC CC against CD and the filler after it
}

TEST(DifferenceMap, CapCountsWhatIsLeftOutAndAStopKeepsWhatWasFound)
{
    const Bytes a = codeFile(false, 0x800, {});
    Bytes b = a;
    for (std::uint32_t k = 0; k < 5; ++k)
        b[0x300 + 0x40 * k] ^= 1;
    compare::MapOptions options;
    options.maxRegions = 3;
    const DifferenceMap map = mapOf(a, b, {0, 0, a.size(), true}, options);
    EXPECT_EQ(map.regions.size(), 3u);
    EXPECT_EQ(map.regionCount, 5u);
    EXPECT_EQ(map.notListed, 2u);
    EXPECT_EQ(map.differingBytes, 5u);
    EXPECT_EQ(compare::mapSummaryText(map), "5 regions, 5 differing bytes; 2 more regions not listed");

    // Big enough for the scan to report its progress on the way: a stop there keeps the
    // regions found before it and says the map is not complete.
    const Bytes bigA = codeFile(false, 40u << 20, {});
    Bytes bigB = bigA;
    bigB[0x300] ^= 1;
    bigB[bigB.size() - 2] ^= 1;
    std::vector<std::uint64_t> reports;
    options = {};
    options.progress = [&](std::uint64_t done, std::uint64_t total) {
        reports.push_back(done);
        EXPECT_EQ(total, bigA.size() - 0x200);
        return false;
    };
    const DifferenceMap stopped = mapOf(bigA, bigB, {0, 0, bigA.size(), true}, options);
    EXPECT_FALSE(stopped.complete);
    ASSERT_EQ(stopped.regions.size(), 1u);
    EXPECT_EQ(stopped.regions[0].offset1, 0x300u);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_NE(compare::mapSummaryText(stopped).find("stopped before the end"), std::string::npos);
}

TEST(DifferenceMap, BuildNoiseIsMarkedOrLeftOutAndEachRegionSaysWhatItIs)
{
    const NoisyPe base = noisyPe();
    const NoisyPe rebuilt = noisyPe([](Bytes& bytes, const Layout& l) {
        put32(bytes, l.ntHeaders + 8, 0x5EED5EED); // link time stamp
        bytes[NoisyPe::kRdataRaw + 0x800] = 0xCC; // a real change, in nothing but .rdata
    });
    const pe::PeImage a = mustParse(base.bytes), b = mustParse(rebuilt.bytes);
    compare::MapOptions options = compare::standardMapOptions(a, b);
    const MapExtent extent{0, 0, base.bytes.size(), false};

    const DifferenceMap marked = compare::mapDifferences(a, b, extent, options);
    ASSERT_EQ(marked.regions.size(), 2u);
    EXPECT_TRUE(marked.regions[0].noise);
    EXPECT_EQ(marked.meaning(marked.regions[0], 0).text, "file header TimeDateStamp");
    EXPECT_EQ(marked.meaning(marked.regions[0], 1).link.tab, pe::MeaningTab::Header);
    EXPECT_FALSE(marked.regions[1].noise);
    const compare::RegionTexts texts = compare::regionTexts(marked, marked.regions[1]);
    EXPECT_EQ(texts.section, ".rdata");
    EXPECT_EQ(texts.meaning, "section .rdata at RVA 00002800");
    EXPECT_EQ(texts.offset1, "00000C00");
    EXPECT_EQ(texts.length, "1");
    EXPECT_TRUE(compare::regionShown(marked, marked.regions[1], ".rdata", compare::NoiseFilter::WithoutNoise));
    EXPECT_FALSE(compare::regionShown(marked, marked.regions[1], ".text", compare::NoiseFilter::All));
    EXPECT_FALSE(compare::regionShown(marked, marked.regions[1], "", compare::NoiseFilter::NoiseOnly));
    EXPECT_TRUE(compare::regionShown(marked, marked.regions[0], "PE Header", compare::NoiseFilter::NoiseOnly));

    options.leaveOutNoise = true;
    const DifferenceMap left = compare::mapDifferences(a, b, extent, options);
    ASSERT_EQ(left.regions.size(), 1u);
    EXPECT_EQ(left.regions[0].offset1, NoisyPe::kRdataRaw + 0x800u);
    EXPECT_EQ(left.noiseLeftOut, 1u);
    EXPECT_EQ(left.regionCount, 1u);
}

TEST(DifferenceMap, AJumpShowsARegionAsAStepWouldAndTheStepsGoOnFromIt)
{
    const std::vector<Patch> three = {{0x281, {0xCC}}, {0x281 + 0x180, {0xCC}}, {0x281 + 0x300, {0xCC}}};
    compare::CompareSession s;
    s.setImage(0, sharedImage(codeFile(false, 0x800, {})));
    s.setImage(1, sharedImage(codeFile(false, 0x800, three)));
    const auto extent = s.mapExtent();
    ASSERT_TRUE(extent);
    const DifferenceMap map = compare::mapDifferences(*s.image(0), *s.image(1), *extent);
    ASSERT_EQ(map.regions.size(), 3u);

    // The view a step would give at that difference: compare with a fresh session's steps.
    compare::CompareSession stepped;
    stepped.setImage(0, s.sharedImage(0));
    stepped.setImage(1, s.sharedImage(1));
    std::vector<compare::DifferenceView> steps;
    for (int k = 0; k < 3; ++k)
        steps.push_back(*stepped.compareStep(compare::Direction::Forward).view);

    const auto jumped = s.showRegion(map, 1);
    ASSERT_TRUE(jumped.view);
    EXPECT_EQ(jumped.view->first.difference, 0x281u + 0x180);
    EXPECT_EQ(jumped.view->first.rows, steps[1].first.rows);
    EXPECT_EQ(jumped.view->label2, steps[1].label2);
    EXPECT_EQ(jumped.view->first.dumpEnd, steps[1].first.dumpEnd);
    EXPECT_EQ(jumped.focus, compare::FocusTarget::SecondListing);
    EXPECT_TRUE(s.comparisonActive());

    // Next goes on to the third; back from there to the second, then to the first.
    EXPECT_EQ(s.compareStep(compare::Direction::Forward).view->first.difference, 0x281u + 0x300);
    s.showRegion(map, 1);
    EXPECT_EQ(s.compareStep(compare::Direction::Back).view->first.difference, 0x281u);
    s.showRegion(map, 2);
    EXPECT_EQ(s.compareStep(compare::Direction::Back).view->first.difference, 0x281u + 0x180);
    EXPECT_EQ(s.compareStep(compare::Direction::Back).view->first.difference, 0x281u);

    // A map of other files or another extent, or a region it does not have, shows nothing.
    EXPECT_FALSE(s.showRegion(map, 3).view);
    s.setExcludeHeader(false);
    EXPECT_FALSE(s.showRegion(map, 0).view);
}

TEST(DifferenceMap, AJumpPastBuildNoiseStepsBackAsStepsIgnoringItWould)
{
    const auto [base, rebuilt] = realNoiseReal();
    compare::CompareSession s;
    s.setImage(0, sharedImage(base.bytes));
    s.setImage(1, sharedImage(rebuilt.bytes));
    s.setExcludeHeader(false);
    s.setIgnoreNoise(true);
    const DifferenceMap map =
        compare::mapDifferences(*s.image(0), *s.image(1), *s.mapExtent(), compare::standardMapOptions(*s.image(0), *s.image(1)));
    ASSERT_EQ(map.regions.size(), 3u);
    ASSERT_TRUE(map.regions[1].noise);
    EXPECT_EQ(s.showRegion(map, 2).view->first.difference, NoisyPe::kRdataRaw + 0x800u);
    EXPECT_EQ(s.compareStep(compare::Direction::Back).view->first.difference, 0x1Cu);
    // A region of noise is still shown when chosen.
    EXPECT_EQ(s.showRegion(map, 1).view->first.difference, map.regions[1].offset1);

    // A map of other files with the same extent is not shown.
    compare::CompareSession other;
    other.setImage(0, sharedImage(base.bytes));
    other.setImage(1, sharedImage(rebuilt.bytes));
    other.setExcludeHeader(false);
    EXPECT_FALSE(other.showRegion(map, 0).view);
}

TEST(DifferenceMap, AClickOnTheStripFindsTheNearestRegionTheListShows)
{
    const auto [base, rebuilt] = realNoiseReal();
    const pe::PeImage a = mustParse(base.bytes), b = mustParse(rebuilt.bytes);
    const DifferenceMap map = compare::mapDifferences(a, b, {0, 0, base.bytes.size(), false},
                                                      compare::standardMapOptions(a, b));
    ASSERT_EQ(map.regions.size(), 3u);
    const std::uint64_t atNoise = map.regions[1].offset1;
    using compare::NoiseFilter;
    const struct {
        std::uint64_t offset;
        const char* section;
        NoiseFilter noise;
        std::size_t expected;
    } cases[] = {
        {atNoise, "", NoiseFilter::All, 1},
        {atNoise, "", NoiseFilter::WithoutNoise, 0}, // the stamp is nearer the first region
        {0xB00, "", NoiseFilter::WithoutNoise, 2},
        {0, "", NoiseFilter::NoiseOnly, 1},
        {0, ".rdata", NoiseFilter::All, 2},
        {0, ".text", NoiseFilter::All, 3}, // none shown
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare::nearestShownRegion(map, c.offset, c.section, c.noise), c.expected)
            << std::hex << c.offset << " " << c.section << " " << int(c.noise);
}
