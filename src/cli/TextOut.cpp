/*
 * Makes a path fit for a terminal: valid UTF-8 keeps its letters and has its control bytes
 * escaped, and other input goes whole through printable.
 */
#include "cli/TextOut.h"

#include <cstdint>

namespace twinscope::cli {

namespace {

bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size())
                return false;
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 =
            // 0xE9. C0 80 would give 0, below the two-byte minimum 0x80, and is refused further
            // down.
            cp = cp << 6 | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += n + 1;
    }
    return true;
}

} // namespace

std::string printablePath(std::string_view path)
{
    if (!isValidUtf8(path))
        return printable(path);
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // Testing single bytes cannot split a character, since every byte of a multi-byte sequence
        // is 0x80 or higher.
        if (c < 0x20 || c == 0x7F)
            out += printable(std::string_view(&ch, 1));
        else
            out += ch;
    }
    return out;
}

} // namespace twinscope::cli
