#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/compare/NoiseMask.h"
#include "core/pe/FileBytes.h"
#include "core/pe/Progress.h"

namespace twinscope::compare {

// Index of the first differing pair among the `count` byte pairs a[i], b[i], or nothing.
// Runs at memory speed: whole blocks are compared with memcmp and only the block that
// differs is searched word by word.
std::optional<std::uint64_t> firstDifference(const std::uint8_t* a, const std::uint8_t* b,
                                             std::uint64_t count);

// The first differing pair among the `count` pairs from file positions `position1` and
// `position2` whose bytes are not both noise: `find(done)` gives the first differing pair from
// pair `done` on (counted from `done`), and each one whose bytes both lie in noise is passed
// over, to the end of the nearer of the two noise runs, and counted in `hidden`.
template <typename Find>
std::optional<std::uint64_t> firstDifferenceOutsideNoise(Find&& find, std::uint64_t position1,
                                                         std::uint64_t position2, std::uint64_t count,
                                                         const NoiseMask& noise, std::uint64_t& hidden)
{
    for (std::uint64_t done = 0; done < count;) {
        const std::optional<std::uint64_t> found = find(done);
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

// The same over the `count` pairs from file positions `position1` and `position2` of two files
// whose bytes start at `a` and `b`, passing over each differing pair whose bytes both lie in
// noise (to the end of the nearer of the two noise runs) and counting it in `hidden`.
std::optional<std::uint64_t> firstUnmaskedDifference(const std::uint8_t* a, const std::uint8_t* b,
                                                     std::uint64_t position1, std::uint64_t position2,
                                                     std::uint64_t count, const NoiseMask& noise,
                                                     std::uint64_t& hidden);

// The first differing pair among the `count` pairs from positions `position1` of `a` and
// `position2` of `b`, the two files read side by side through two small buffers, as cmp
// reads them: nothing passed over is kept, so a search through two 4 GiB files takes a few
// hundred kilobytes. Bytes already held are compared where they are, and a difference found
// in bytes read only for the pass is confirmed on the held bytes (which it then reads), so
// what a search finds is what is shown even when a file changes on disk meanwhile. A file
// that has shrunk on disk ends the search at its new end. With `progress`, the search says
// how far it got now and then and ends (with nothing, `progress` stopped) when told to stop.
// Without `confirm`, nothing is read to be held: for a pass that only counts (the map).
std::optional<std::uint64_t> streamFirstDifference(const pe::FileBytes& a, const pe::FileBytes& b,
                                                   std::uint64_t position1, std::uint64_t position2,
                                                   std::uint64_t count, Progress* progress = nullptr,
                                                   bool confirm = true);

} // namespace twinscope::compare
