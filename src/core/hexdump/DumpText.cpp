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

std::string renderDump(std::span<const std::uint8_t> file, std::uint64_t start, std::uint64_t end)
{
    const auto& pairs = hexPairs();
    if (end > file.size())
        end = file.size();
    std::string out;
    if (start >= end)
        return out;
    out.reserve(((end - start) / 16 + 2) * kDumpLinePitch);

    char line[kDumpLineWidth];
    std::memset(line, ' ', sizeof line);
    // Lines are composed from the 32-byte boundary below start; a leading line with nothing
    // in range is composed and dropped, so the first line shown holds `start`.
    for (std::uint64_t a = start & ~std::uint64_t{31}; a < end; a += 16) {
        line[32] = '-';
        line[57] = ' ';
        // The offset column has room for 32 bits: its four bytes, most significant first.
        const auto o = static_cast<std::uint32_t>(a);
        for (int k = 0; k < 4; ++k) {
            const auto& p = pairs[(o >> (24 - 8 * k)) & 0xFF];
            line[2 * k] = p[0];
            line[2 * k + 1] = p[1];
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
        out.append(line, sizeof line);
        out.push_back('\n');
    }
    return out;
}

} // namespace twinscope::hexdump
