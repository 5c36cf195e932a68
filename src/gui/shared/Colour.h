#pragma once

#include <cstdint>

#include <QColor>

namespace twinscope::app {

// Colours are kept as the program stores them, 0x00BBGGRR (red in the low byte).
inline QColor toQColor(std::uint32_t colour)
{
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

inline std::uint32_t fromQColor(const QColor& c)
{
    return std::uint32_t(c.red()) | std::uint32_t(c.green()) << 8 | std::uint32_t(c.blue()) << 16;
}

constexpr std::uint32_t kRed = 0x0000FF;
constexpr std::uint32_t kBlack = 0x000000;

} // namespace twinscope::app
