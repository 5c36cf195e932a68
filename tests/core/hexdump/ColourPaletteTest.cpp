#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/hexdump/ColourPalette.h"

using namespace twinscope::hexdump;

TEST(ColourPalette, EveryEntryIsFoundAtItsOwnPlace)
{
    // A repeated colour would leave its second cell unmarkable as the current one; a
    // repeated name would make two cells indistinguishable by their tool tips.
    std::set<std::string> names;
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
        EXPECT_EQ(paletteIndexOf(kPalette[i].colour), int(i)) << kPalette[i].name;
        EXPECT_TRUE(names.insert(kPalette[i].name).second) << kPalette[i].name;
    }
    EXPECT_EQ(std::string(kPalette[0].name), "Black");
    EXPECT_EQ(paletteIndexOf(0x0000FF), 16); // Red: the third row starts with it
    EXPECT_EQ(paletteIndexOf(0xFFFFFF), 39);
    EXPECT_EQ(paletteIndexOf(0x123456), -1);
    // Only the low three bytes are a colour; a value with the top byte set is no entry.
    EXPECT_EQ(paletteIndexOf(0x010000FF), -1);
}

TEST(ColourPalette, PickerPositionKeepsThePopupOnTheButtonsScreen)
{
    constexpr int w = kPickerWidth, h = kPickerHeight;
    const ScreenArea full{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        ScreenEdges button;
        ScreenArea screen;
        ScreenPoint expected;
    };
    const Case cases[] = {
        {"ordinary place: below the button, 2 px down", {100, 200, 123, 222}, full, {100, 224}},
        {"fits to the pixel on the right and at the bottom",
         {1744, 200, 1767, 222},
         {0, 0, 1920, 224 + h},
         {1744, 224}},
        {"button partly off the left edge", {-30, 200, -7, 222}, full, {-2, 222}},
        {"near the right edge: right edge 2 px inside",
         {1850, 200, 1873, 222},
         full,
         {1920 - 2 - w, 222}},
        {"near the bottom: opens above", {100, 1000, 123, 1022}, full, {100, 1000 - h - 4}},
        {"bottom-right corner", {1850, 1000, 1873, 1022}, full, {1920 - 2 - w, 1000 - h - 4}},
        {"second screen, ordinary", {1930, 100, 1953, 122}, {1920, 0, 1280, 1024}, {1930, 124}},
        {"second screen, over its left edge",
         {1900, 100, 1960, 122},
         {1920, 0, 1280, 1024},
         {1918, 122}},
        {"second screen, near its right edge",
         {3150, 100, 3173, 122},
         {1920, 0, 1280, 1024},
         {3200 - 2 - w, 122}},
        {"screen above-left of the primary: bottom is top + height",
         {-1270, 700, -1247, 722},
         {-1280, -200, 1280, 1024},
         {-1270, 700 - h - 4}},
    };
    for (const Case& c : cases) {
        const ScreenPoint at = pickerPosition(c.button, w, h, c.screen);
        EXPECT_EQ(at.x, c.expected.x) << c.what;
        EXPECT_EQ(at.y, c.expected.y) << c.what;
    }
}

// Marks keep their text readable: black on light highlights, white on dark ones.
TEST(ColourPalette, MarkTextContrastsWithTheHighlight)
{
    const struct {
        std::uint32_t highlight, text;
    } cases[] = {
        {0x90EE90, 0x000000}, // the default light green
        {0x000000, 0xFFFFFF}, // black
        {0x800000, 0xFFFFFF}, // dark blue
        {0x00FFFF, 0x000000}, // yellow
        {0xFFFFFF, 0x000000}, // white
        {0x0000FF, 0xFFFFFF}, // red: dark enough for white
    };
    for (const auto& c : cases)
        EXPECT_EQ(twinscope::hexdump::markTextColour(c.highlight), c.text) << std::hex << c.highlight;
}
