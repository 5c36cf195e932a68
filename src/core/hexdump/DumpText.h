#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace twinscope::hexdump {

// A dump line is 74 characters and a line feed: line k of a dump starts at 75 * k.
constexpr std::size_t kDumpLinePitch = 75;
constexpr std::size_t kDumpLineWidth = 74;

// Column headers above the two panes.
inline constexpr const char* kLeftDumpHeader =
    " OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F      ASCII";
inline constexpr const char* kRightDumpHeader =
    " OFFSET  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F       ASCII";

// The dump of file positions [start, end) of `file`, in 16-byte lines on 16-byte offset
// boundaries: offset, 16 hex pairs with a "-" between bytes 7 and 8, and the character column
// (a byte whose low seven bits are below 0x20 shows as "."). Positions outside the range are
// blank; lines with no byte in range are left out. The text is raw single-byte characters
// (bytes 0xA0-0xFF appear as themselves), never re-encoded. Bytes past the end of `file` are
// never read: `end` is clipped to it.
std::string renderDump(std::span<const std::uint8_t> file, std::uint64_t start, std::uint64_t end);

} // namespace twinscope::hexdump
