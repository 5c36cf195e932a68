#include "core/hexdump/DumpText.h"

#include <array>
#include <cstring>

namespace twinscope::hexdump {

namespace {

// "00" .. "FF", built once; every hex pair of a dump is copied from here.
const std::array<std::array<char, 2>, 256>& hexPairs()
{
    static const auto table = [] {
        std::array<std::array<char, 2>, 256> t{};
        constexpr char kDigits[] = "0123456789ABCDEF";
        for (int v = 0; v < 256; ++v)
            t[v] = {kDigits[v >> 4], kDigits[v & 0xF]};
        return t;
    }();
    return table;
}

char shownChar(std::uint8_t b) { return (b & 0x7F) >= 0x20 ? static_cast<char>(b) : '.'; }

} // namespace

std::string renderDump(std::span<const std::uint8_t> file, std::uint64_t start, std::uint64_t end,
                       int offsetDigits)
{
    const int digits = offsetDigits == kWideDumpOffsetDigits ? kWideDumpOffsetDigits : kDumpOffsetDigits;
    const std::size_t shift = static_cast<std::size_t>(digits - kDumpOffsetDigits);
    const std::size_t width = dumpLineWidth(digits);
    const auto& pairs = hexPairs();
    if (end > file.size())
        end = file.size();
    std::string out;
    if (start >= end)
        return out;
    out.reserve(((end - start) / 16 + 2) * (width + 1));

    char buffer[dumpLineWidth(kWideDumpOffsetDigits)];
    std::memset(buffer, ' ', sizeof buffer);
    char* const line = buffer + shift; // the columns after the offset, as in an 8-digit line
    // Lines are composed from the 32-byte boundary below start; a leading line with nothing
    // in range is composed and dropped, so the first line shown holds `start`.
    for (std::uint64_t a = start & ~std::uint64_t{31}; a < end; a += 16) {
        line[32] = '-';
        line[57] = ' ';
        // The offset's bytes, most significant first: four of them, or eight in a wide line
        // (an 8-digit column shows the low 32 bits).
        for (int k = 0; k < digits / 2; ++k) {
            const auto& p = pairs[(a >> (8 * (digits / 2 - 1 - k))) & 0xFF];
            buffer[2 * k] = p[0];
            buffer[2 * k + 1] = p[1];
        }
        bool any = false;
        for (int i = 0; i < 16; ++i) {
            const std::uint64_t p = a + i;
            char* hex = line + 9 + 3 * i;
            if (p >= start && p < end) {
                const std::uint8_t b = file[p];
                hex[0] = pairs[b][0];
                hex[1] = pairs[b][1];
                line[58 + i] = shownChar(b);
                any = true;
            } else {
                hex[0] = hex[1] = ' ';
                line[58 + i] = ' ';
            }
        }
        if (!any)
            continue;
        out.append(buffer, width);
        out.push_back('\n');
    }
    return out;
}

} // namespace twinscope::hexdump
