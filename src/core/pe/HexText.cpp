/*
 * Converts numbers and bytes to upper-case hexadecimal text, and text in either case back to a
 * number.
 */
#include "core/pe/HexText.h"

namespace twinscope::pe {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

std::string hexUpper(std::uint64_t value, int digits)
{
    char buf[16];
    int n = 0;
    // Runs at least once, so that zero yields a digit; 64 bits never need more than the 16 places
    // in buf.
    do {
        buf[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    // digits is a minimum: with 4, 10 becomes 000A and 0x1A2B3 keeps its five digits.
    const int width = n > digits ? n : digits;
    std::string out(static_cast<std::size_t>(width), '0');
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(width - 1 - i)] = buf[i];
    return out;
}

std::optional<std::uint64_t> hexValue(std::string_view text)
{
    // Sixteen digits fill 64 bits; longer text is refused even if it starts with zeros.
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    std::string out(bytes.size() * 2, '\0');
    writeHexBytes(out.data(), bytes);
    return out;
}

// Needs room for two characters per byte and writes no terminator.
void writeHexBytes(char* out, std::span<const std::uint8_t> bytes)
{
    for (std::uint8_t b : bytes) {
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 0xF];
    }
}

void writeHexDigits(char* out, std::uint64_t value, int digits)
{
    // Fills from the right and drops higher digits: 0x12345 in 4 digits gives 2345.
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        out[i] = kDigits[value & 0xF];
}

} // namespace twinscope::pe
