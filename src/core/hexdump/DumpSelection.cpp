/*
 * Maps positions in a rendered dump's text back to the bytes they show. Both functions round a
 * position down to its line start by the line pitch, then use fixed columns within that line, so
 * the text must be unaltered renderDump output and offsetDigits must match the one it was rendered
 * with.
 */
#include "core/hexdump/DumpSelection.h"

#include <algorithm>

#include "core/hexdump/DumpText.h"

namespace twinscope::hexdump {

namespace {

// Where a dump's lines have their columns: an 8-digit line's, or all moved right past a wide
// offset.
struct LineColumns {
    // Members initialise in this order, and the later ones are computed from digits and pitch, so
    // keep those first. For 16 digits they come to 16, 83, 82, 17 and 66.
    std::size_t digits, pitch, width, hex, character;
    explicit LineColumns(int offsetDigits)
        : digits(offsetDigits == kWideDumpOffsetDigits ? kWideDumpOffsetDigits : kDumpOffsetDigits),
          pitch(kDumpLinePitch + digits - kDumpOffsetDigits), width(pitch - 1),
          hex(9 + digits - kDumpOffsetDigits), character(58 + digits - kDumpOffsetDigits)
    {
    }
};

} // namespace

std::string selectedBytesAsText(std::string_view dump, std::size_t selectionStart,
                                std::size_t selectionEnd, int offsetDigits)
{
    const LineColumns c(offsetDigits);
    std::string out;
    if (selectionEnd < selectionStart)
        std::swap(selectionStart, selectionEnd);
    selectionEnd = std::min(selectionEnd, dump.size());
    if (selectionStart >= selectionEnd)
        return out;
    auto touches = [&](std::size_t from, std::size_t to) { // [from, to)
        return from < selectionEnd && selectionStart < to;
    };
    for (std::size_t line = selectionStart / c.pitch * c.pitch; line < selectionEnd; line += c.pitch) {
        if (line + c.width > dump.size())
            break;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::size_t hex = line + c.hex + 3 * i;
            const std::size_t character = line + c.character + i;
            // The hex cell decides this, because a space in the character column may be a real
            // 0x20 byte.
            if (dump[hex] == ' ')
                continue; // outside the dumped range
            // The separator after the two digits belongs to no byte, so selecting only that copies
            // nothing.
            if (touches(hex, hex + 2) || touches(character, character + 1))
                out += dump[character];
        }
    }
    return out;
}

std::optional<std::uint64_t> byteAtPosition(std::string_view dump, std::size_t position, int offsetDigits)
{
    const LineColumns c(offsetDigits);
    const std::size_t line = position / c.pitch * c.pitch;
    if (line + c.width > dump.size())
        return std::nullopt;
    const std::size_t column = position - line;
    std::size_t cell;
    // In an 8-digit dump, position 87 is column 12 of the second line: (12 - 9) / 3 gives cell 1.
    // Column 11 leaves remainder 2, the separator, and is refused.
    if (column >= c.hex && column < c.hex + 3 * 16 && (column - c.hex) % 3 < 2)
        cell = (column - c.hex) / 3;
    else if (column >= c.character && column < c.character + 16)
        cell = column - c.character;
    else
        return std::nullopt;
    if (dump[line + c.hex + 3 * cell] == ' ')
        return std::nullopt;
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < c.digits; ++k) {
        const char ch = dump[line + k];
        const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        offset = offset * 16 + static_cast<std::uint64_t>(digit);
    }
    return offset + cell;
}

} // namespace twinscope::hexdump
