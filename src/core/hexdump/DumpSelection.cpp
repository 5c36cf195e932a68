#include "core/hexdump/DumpSelection.h"

#include <algorithm>

#include "core/hexdump/DumpText.h"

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
    for (std::size_t line = selectionStart / kDumpLinePitch * kDumpLinePitch; line < selectionEnd;
         line += kDumpLinePitch) {
        if (line + kDumpLineWidth > dump.size())
            break;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::size_t hex = line + 9 + 3 * i;
            const std::size_t character = line + 58 + i;
            if (dump[hex] == ' ')
                continue; // outside the dumped range
            if (touches(hex, hex + 2) || touches(character, character + 1))
                out += dump[character];
        }
    }
    return out;
}

std::optional<std::uint64_t> byteAtPosition(std::string_view dump, std::size_t position)
{
    const std::size_t line = position / kDumpLinePitch * kDumpLinePitch;
    if (line + kDumpLineWidth > dump.size())
        return std::nullopt;
    const std::size_t column = position - line;
    std::size_t cell;
    if (column >= 9 && column < 9 + 3 * 16 && (column - 9) % 3 < 2)
        cell = (column - 9) / 3;
    else if (column >= 58 && column < 58 + 16)
        cell = column - 58;
    else
        return std::nullopt;
    if (dump[line + 9 + 3 * cell] == ' ')
        return std::nullopt;
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        const char c = dump[line + k];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        offset = offset * 16 + static_cast<std::uint64_t>(digit);
    }
    return offset + cell;
}

} // namespace twinscope::hexdump
