/*
 * Supplies the highlight picker's colour table, finds a colour's place in it, picks a readable
 * text colour for a mark, and works out where the popup opens. Colours are 0x00BBGGRR throughout,
 * so red sits in the low byte. The functions keep no state and can be called in any order.
 */
#include "core/hexdump/ColourPalette.h"

namespace twinscope::hexdump {

const std::array<PaletteEntry, 40> kPalette = {{
    {"Black", 0x000000},
    {"Brown", 0x003399},
    {"Dark Olive Green", 0x003333},
    {"Dark Green", 0x003300},
    {"Dark Teal", 0x663300},
    {"Dark blue", 0x800000},
    {"Indigo", 0x993333},
    {"Dark grey", 0x333333},
    {"Dark red", 0x000080},
    {"Orange", 0x0066FF},
    {"Dark yellow", 0x008080},
    {"Green", 0x008000},
    {"Teal", 0x808000},
    {"Blue", 0xFF0000},
    {"Blue-grey", 0x996666},
    {"Grey - 40", 0x808080},
    {"Red", 0x0000FF},
    {"Light orange", 0x0099FF},
    {"Lime", 0x00CC99},
    {"Sea green", 0x669933},
    {"Aqua", 0xCCCC33},
    {"Light blue", 0xFF6633},
    {"Violet", 0x800080},
    {"Grey - 50", 0x999999},
    {"Pink", 0xFF00FF},
    {"Gold", 0x00CCFF},
    {"Yellow", 0x00FFFF},
    {"Bright green", 0x00FF00},
    {"Turquoise", 0xFFFF00},
    {"Skyblue", 0xFFCC00},
    {"Plum", 0x663399},
    {"Light grey", 0xC0C0C0},
    {"Rose", 0xCC99FF},
    {"Tan", 0x99CCFF},
    {"Light yellow", 0x99FFFF},
    {"Pale green", 0xCCFFCC},
    {"Pale turquoise", 0xFFFFCC},
    {"Pale blue", 0xFFCC99},
    {"Lavender", 0xFF99CC},
    {"White", 0xFFFFFF},
}};

std::uint32_t markTextColour(std::uint32_t highlight)
{
    const std::uint32_t r = highlight & 0xFF, g = (highlight >> 8) & 0xFF,
                        b = (highlight >> 16) & 0xFF;
    // Perceived brightness (ITU-R BT.601 weights), in thousandths.
    const std::uint32_t brightness = 299 * r + 587 * g + 114 * b;
    // The weights add up to 1000, so brightness runs from 0 to 255000. Pure red gives 299 * 255 =
    // 76245 and gets white text; mid grey 0x808080 gives exactly 128000 and gets black.
    return brightness < 128 * 1000 ? 0xFFFFFF : 0x000000;
}

int paletteIndexOf(std::uint32_t colour)
{
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
        // The whole value must match, so a colour with anything in its top byte is not found.
        if (kPalette[i].colour == colour)
            return int(i);
    }
    return -1;
}

ScreenPoint pickerPosition(const ScreenEdges& button, int width, int height,
                           const ScreenArea& screen)
{
    ScreenPoint at{button.left, button.bottom + 2};
    // Each correction looks at where the ones before it left the popup, so a popup pulled
    // in from one side is still checked against the other and against the bottom.
    if (at.x < screen.left) {
        at.x = screen.left - 2;
        at.y = button.bottom;
    }
    const int screenRight = screen.left + screen.width;
    if (at.x + width > screenRight) {
        // Leaves the popup's right edge 2 pixels inside the screen: x 1800 with width 176 on a
        // screen ending at 1920 moves left by 58 to 1742.
        at.x -= at.x + width - screenRight + 2;
        at.y = button.bottom;
    }
    if (at.y + height > screen.top + screen.height)
        at.y = button.top - height - 4;
    return at;
}

} // namespace twinscope::hexdump
