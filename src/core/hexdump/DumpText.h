#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace twinscope::hexdump {

// A dump line is 74 characters and a line feed: line k of a dump starts at 75 * k.
constexpr std::size_t kDumpLinePitch = 75;
constexpr std::size_t kDumpLineWidth = 74;

// The offset column holds 8 hex digits; a file past 4 GiB needs 16, and its lines grow by 8
// characters (every column after the offset moves right by as much).
constexpr int kDumpOffsetDigits = 8;
constexpr int kWideDumpOffsetDigits = 16;
constexpr int dumpOffsetDigits(std::uint64_t fileSize)
{
    return fileSize > 0x100000000ull ? kWideDumpOffsetDigits : kDumpOffsetDigits;
}
constexpr std::size_t dumpLineWidth(int offsetDigits)
{
    return kDumpLineWidth + static_cast<std::size_t>(offsetDigits - kDumpOffsetDigits);
}

// Column headers above the two panes.
inline constexpr const char* kLeftDumpHeader =
    " OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F      ASCII";
inline constexpr const char* kRightDumpHeader =
    " OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F       ASCII";
// The header above a pane whose lines have `offsetDigits` digits of offset: the one above, or
// over a wide column its caption centred and every column title moved right with its column.
inline std::string dumpHeader(bool leftPane, int offsetDigits)
{
    const std::string header = leftPane ? kLeftDumpHeader : kRightDumpHeader;
    if (offsetDigits != kWideDumpOffsetDigits)
        return header;
    const std::string half(static_cast<std::size_t>(kWideDumpOffsetDigits - kDumpOffsetDigits) / 2, ' ');
    return half + header.substr(0, kDumpOffsetDigits) + half + header.substr(kDumpOffsetDigits);
}

// The dump of file positions [start, end) of `file`, in 16-byte lines on 16-byte offset
// boundaries: offset, 16 hex pairs with a "-" between bytes 7 and 8, and the character column
// (a byte whose low seven bits are below 0x20 shows as "."). Positions outside the range are
// blank; lines with no byte in range are left out. The text is raw single-byte characters
// (bytes 0xA0-0xFF appear as themselves), never re-encoded. Bytes past the end of `file` are
// never read: `end` is clipped to it. `offsetDigits` is 8 (the lines above) or 16.
std::string renderDump(std::span<const std::uint8_t> file, std::uint64_t start, std::uint64_t end,
                       int offsetDigits = kDumpOffsetDigits);

} // namespace twinscope::hexdump
