#pragma once

#include <cstdint>
#include <optional>

#include "compare/NoiseMask.h"

namespace twinscope::compare {

// Index of the first differing pair among the `count` byte pairs a[i], b[i], or nothing.
// Runs at memory speed: whole blocks are compared with memcmp and only the block that
// differs is searched word by word.
std::optional<std::uint64_t> firstDifference(const std::uint8_t* a, const std::uint8_t* b,
                                             std::uint64_t count);

// The same over the `count` pairs from file positions `position1` and `position2` of two files
// whose bytes start at `a` and `b`, passing over each differing pair whose bytes both lie in
// noise (to the end of the nearer of the two noise runs) and counting it in `hidden`.
std::optional<std::uint64_t> firstUnmaskedDifference(const std::uint8_t* a, const std::uint8_t* b,
                                                     std::uint64_t position1, std::uint64_t position2,
                                                     std::uint64_t count, const NoiseMask& noise,
                                                     std::uint64_t& hidden);

} // namespace twinscope::compare
