#pragma once

#include <cstdint>
#include <optional>

namespace twinscope::compare {

// Index of the first differing pair among the `count` byte pairs a[i], b[i], or nothing.
// Runs at memory speed: whole blocks are compared with memcmp and only the block that
// differs is searched word by word.
std::optional<std::uint64_t> firstDifference(const std::uint8_t* a, const std::uint8_t* b,
                                             std::uint64_t count);

} // namespace twinscope::compare
