#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/pe/NoiseRanges.h"

namespace twinscope::compare {

// One piece of build noise whose bytes differ between the two files: the n-th range of a kind
// in one file against the n-th of that kind in the other (one of them may be missing).
struct NoiseDifference {
    pe::NoiseKind kind = pe::NoiseKind::LinkTime;
    std::optional<pe::NoiseRange> first, second;
    std::string value1, value2; // as noiseValueText shows them; empty where the range is missing
};

// Every noise range of either file that differs from its counterpart, in the first file's order
// (then what only the second file has).
std::vector<NoiseDifference> noiseDifferences(const pe::PeImage& first, const pe::PeImage& second);

// A range's bytes as text: a 4-byte field as its little-endian value in 8 hex digits, longer
// ranges as their first 16 bytes in hex, with "..." and the size when there is more.
std::string noiseValueText(const pe::PeImage& image, const pe::NoiseRange& range);

} // namespace twinscope::compare
