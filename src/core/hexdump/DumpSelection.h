#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/hexdump/DumpText.h"

namespace twinscope::hexdump {

// Both read a dump whose lines have `offsetDigits` digits of offset (8 or 16, as rendered).

// "Copy as Text": the character-column text of the bytes a selection of a dump touches (by
// their hex cell or their character cell), in order, without line breaks. Positions outside
// the dumped range are left out.
std::string selectedBytesAsText(std::string_view dump, std::size_t selectionStart,
                                std::size_t selectionEnd, int offsetDigits = kDumpOffsetDigits);

// The file offset of the byte whose hex cell (its two digits) or character cell holds text
// position `position` of a dump; nothing between cells, in the offset column, or where the
// line has no byte (outside the dumped range).
std::optional<std::uint64_t> byteAtPosition(std::string_view dump, std::size_t position,
                                            int offsetDigits = kDumpOffsetDigits);

} // namespace twinscope::hexdump
