#include <gtest/gtest.h>

#include "core/pe/InfoPanel.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using pe::InfoValue;

namespace {

pe::PeImage image(bool pe64, std::uint64_t imageBase, std::uint32_t entry)
{
    auto b = simplePe(pe64);
    b.imageBase(imageBase).entryPoint(entry);
    return mustParse(b.build());
}

std::vector<std::pair<std::string, std::string>> shown(const pe::InfoPanel& p)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < pe::kInfoValueCount; ++i) {
        const auto v = static_cast<InfoValue>(i);
        if (p[v].visible)
            out.emplace_back(pe::infoCaption(v), p[v].text);
    }
    return out;
}

} // namespace

TEST(InfoPanel, FilledInEachLayout)
{
    pe::InfoPanel p32;
    p32.fill(image(false, 0x400000, 0x1010));
    const std::vector<std::pair<std::string, std::string>> want32 = {
        {"Base Of Code:", "00001000"}, {"Base Of Data:", "00002000"},
        {"Entry Point:", "00401010"},  {"Size Of Code:", "00000400"},
        {"Image Base:", "00400000"},   {"File Size:", "00000800"}};
    EXPECT_EQ(shown(p32), want32);

    pe::InfoPanel p64;
    p64.fill(image(true, 0x140000000ull, 0x1010));
    const std::vector<std::pair<std::string, std::string>> want64 = {
        {"Base Of Code:", "00001000"}, {"Image Base:", "0000000140000000"},
        {"Entry Point:", "00001010"},  {"Size Of Code:", "00000400"},
        {"File Size:", "00000800"}};
    EXPECT_EQ(shown(p64), want64);
}

TEST(InfoPanel, HighBasesAndEntryPointsPastFourGigabytes)
{
    pe::InfoPanel p;
    p.fill(image(false, 0x80000000, 0x1000));
    EXPECT_EQ(p[InfoValue::ImageBase].text, "80000000");
    EXPECT_EQ(p[InfoValue::EntryPoint].text, "80001000");
    // The sum of two 32-bit values keeps its ninth digit rather than wrapping.
    p.fill(image(false, 0xFFFFF000, 0x2000));
    EXPECT_EQ(p[InfoValue::EntryPoint].text, "100001000");
}

TEST(InfoPanel, MarksDifferingValuesIncludingStaleHiddenOnes)
{
    const auto a = image(false, 0x400000, 0x1000);
    pe::InfoPanel first, second;
    first.fill(a);
    second.fill(a);
    for (bool red : pe::markInfoDifferences(first, second))
        EXPECT_FALSE(red);

    // Slot 2 held a PE32 file with another BaseOfData, then takes a PE32+ file: its hidden
    // "Base Of Data" pair keeps the old text, which still takes part and differs.
    auto b = simplePe(false);
    b.baseOfData(0x7000);
    second.fill(mustParse(b.build()));
    second.fill(image(true, 0x140000000ull, 0x1000));
    EXPECT_FALSE(second[InfoValue::BaseOfData].visible);
    EXPECT_EQ(second[InfoValue::BaseOfData].text, "00007000");

    const auto red = pe::markInfoDifferences(first, second);
    auto at = [&](InfoValue v) { return red[static_cast<std::size_t>(v)]; };
    EXPECT_FALSE(at(InfoValue::BaseOfCode));
    EXPECT_TRUE(at(InfoValue::BaseOfData));  // stale hidden text differs
    EXPECT_TRUE(at(InfoValue::EntryPoint));  // VA against RVA
    EXPECT_FALSE(at(InfoValue::SizeOfCode));
    EXPECT_FALSE(at(InfoValue::ImageBase));  // slot 2's hidden pair still says 00400000
    EXPECT_FALSE(at(InfoValue::FileSize));
    EXPECT_FALSE(at(InfoValue::ImageBase64)); // never compared
}

TEST(InfoPanel, StartsEmptyWithTheOverlayHidden)
{
    const pe::InfoPanel p;
    EXPECT_FALSE(p[InfoValue::ImageBase64].visible);
    EXPECT_TRUE(p[InfoValue::BaseOfData].visible);
    EXPECT_EQ(p[InfoValue::FileSize].text, "");
}
