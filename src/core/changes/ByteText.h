#pragma once

#include <cstdint>

namespace twinscope::changes {

// How the data comparisons read single bytes and words.
inline bool printableAscii(std::uint8_t c)
{
    return c >= 0x20 && c < 0x7F;
}

// A byte of text: printable, or a tab or line break.
inline bool textByte(std::uint8_t c)
{
    return printableAscii(c) || c == '\t' || c == '\n' || c == '\r';
}

inline std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

} // namespace twinscope::changes
