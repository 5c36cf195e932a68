#include <gtest/gtest.h>

#include <algorithm>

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

TEST(InfoPanel, WhatIsSaidOfAFileCutShort)
{
    const struct {
        std::uint64_t past;
        const char* text;
        const char* label;
    } cases[] = {
        {0, "", ""},
        {1, "Cut short: the sections' raw data runs 0x1 (1) byte past the end of the file",
         "Cut short by 0x1 (1) byte"},
        {0x1234, "Cut short: the sections' raw data runs 0x1234 (4660) bytes past the end of the file",
         "Cut short by 0x1234 (4660) bytes"},
        {0x1FFFFF7FEull,
         "Cut short: the sections' raw data runs 0x1FFFFF7FE (8589932542) bytes past the end of "
         "the file",
         "Cut short by 0x1FFFFF7FE (8589932542) bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pe::cutShortText(c.past), c.text);
        EXPECT_EQ(pe::cutShortLabel(c.past), c.label);
    }
}

// The panel of a file cut short keeps its values and says by how much; the next file's fill
// says it afresh, so that a whole file after a cut one says nothing.
TEST(InfoPanel, CutShortGoesWithEachFill)
{
    const Bytes whole = simplePe(false).build();
    const Bytes cut(whole.begin(), whole.end() - 0x123);
    pe::InfoPanel wholePanel, panel;
    wholePanel.fill(mustParse(whole));
    EXPECT_EQ(wholePanel.cutShortBy(), 0u);

    panel.fill(mustParse(cut));
    EXPECT_EQ(panel.cutShortBy(), 0x123u);
    EXPECT_EQ(panel[InfoValue::FileSize].text, "000006DD");
    // Only the file size tells the panels apart.
    const auto red = pe::markInfoDifferences(wholePanel, panel);
    EXPECT_EQ(std::count(red.begin(), red.end(), true), 1);
    EXPECT_TRUE(red[static_cast<std::size_t>(InfoValue::FileSize)]);

    panel.fill(mustParse(whole));
    EXPECT_EQ(panel.cutShortBy(), 0u);
}
