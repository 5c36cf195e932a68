/*
 * Maps a character selection over a fixed-layout hex dump back to the bytes it touches, line by
 * line, and collects their character-column text.
 */
#include "hexdump/DumpSelection.h"

#include <algorithm>

#include "hexdump/DumpText.h"

namespace twinscope::hexdump {

std::string selectedBytesAsText(std::string_view dump, std::size_t selectionStart,
                                std::size_t selectionEnd)
{
    std::string out;
    if (selectionEnd < selectionStart)
        std::swap(selectionStart, selectionEnd);
    selectionEnd = std::min(selectionEnd, dump.size());
    if (selectionStart >= selectionEnd)
        return out;
    auto touches = [&](std::size_t from, std::size_t to) { // [from, to)
        return from < selectionEnd && selectionStart < to;
    };
    // Rounds down to a line start, so that the cell offsets below count from column 0.
    for (std::size_t line = selectionStart / kDumpLinePitch * kDumpLinePitch; line < selectionEnd;
         line += kDumpLinePitch) {
        // An incomplete last line is skipped whole.
        if (line + kDumpLineWidth > dump.size())
            break;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::size_t hex = line + 9 + 3 * i;
            const std::size_t character = line + 58 + i;
            if (dump[hex] == ' ')
                continue; // outside the dumped range
            // One hex digit is enough: selecting only column 12 yields byte 1, only the blank at
            // column 11 nothing.
            if (touches(hex, hex + 2) || touches(character, character + 1))
                out += dump[character];
        }
    }
    return out;
}

} // namespace twinscope::hexdump
