#include "compare/DiffSearch.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace twinscope::compare {

namespace {

// Large enough that memcmp runs at full speed, small enough that the word-by-word search
// inside a differing block stays short when differences are dense.
constexpr std::uint64_t kBlock = 512;

std::uint64_t load64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

std::optional<std::uint64_t> firstDifference(const std::uint8_t* a, const std::uint8_t* b,
                                             std::uint64_t count)
{
    std::uint64_t i = 0;
    while (count - i >= kBlock && std::memcmp(a + i, b + i, kBlock) == 0)
        i += kBlock;
    for (; count - i >= 8; i += 8) {
        const std::uint64_t x = load64(a + i) ^ load64(b + i);
        if (x != 0) {
            // Little-endian: the lowest set byte of x is the first differing byte.
            static_assert(std::endian::native == std::endian::little);
            return i + static_cast<std::uint64_t>(std::countr_zero(x)) / 8;
        }
    }
    for (; i < count; ++i)
        if (a[i] != b[i])
            return i;
    return std::nullopt;
}

std::optional<std::uint64_t> firstUnmaskedDifference(const std::uint8_t* a, const std::uint8_t* b,
                                                     std::uint64_t position1, std::uint64_t position2,
                                                     std::uint64_t count, const NoiseMask& noise,
                                                     std::uint64_t& hidden)
{
    a += position1;
    b += position2;
    for (std::uint64_t done = 0; done < count;) {
        const auto found = firstDifference(a + done, b + done, count - done);
        if (!found)
            return std::nullopt;
        const std::uint64_t at = done + *found;
        const auto end1 = noise.noiseEnd(0, position1 + at);
        const auto end2 = end1 ? noise.noiseEnd(1, position2 + at) : std::nullopt;
        if (!end2)
            return at;
        // Both bytes are noise: go on after the nearer end, where bytes may differ for real.
        ++hidden;
        done = std::min(*end1 - position1, *end2 - position2);
    }
    return std::nullopt;
}

} // namespace twinscope::compare
