#pragma once

#include <array>
#include <cstdint>

namespace twinscope::hexdump {

// One colour the highlight picker offers: its tool-tip name and its value (0x00BBGGRR).
struct PaletteEntry {
    const char* name;
    std::uint32_t colour;
};

// The picker's colours in the order its cells show them, eight to a row.
extern const std::array<PaletteEntry, 40> kPalette;

// The position of the first entry holding `colour`, or -1 when the palette lacks it.
int paletteIndexOf(std::uint32_t colour);

// The text colour on a mark of `highlight` (0x00BBGGRR): black on light colours, white on
// dark ones, so that a marked byte, row or cell stays readable in any colour the user picks.
std::uint32_t markTextColour(std::uint32_t highlight);

constexpr int kPickerWidth = 176;
constexpr int kPickerHeight = 133;

struct ScreenPoint {
    int x = 0, y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// A rectangle by its edges in screen coordinates; right and bottom lie one past its last
// pixel, so right - left is its width.
struct ScreenEdges {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// A screen's area in the virtual desktop.
struct ScreenArea {
    int left = 0, top = 0, width = 0, height = 0;
};

// Where the top-left corner of a popup of `width` x `height` goes when it drops down from
// `button` on `screen`: just below the button's left end, pulled back onto the screen
// sideways, and opened above the button when there is no room below it.
ScreenPoint pickerPosition(const ScreenEdges& button, int width, int height,
                           const ScreenArea& screen);

} // namespace twinscope::hexdump
