#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/pe/NoiseRanges.h"

namespace twinscope::compare {

// The build noise of both files of a pair, for the search to pass over: a difference whose
// bytes lie in noise in both files (a link time stamp against a link time stamp, a checksum
// against a checksum) is not shown.
class NoiseMask {
public:
    NoiseMask() = default; // masks nothing
    NoiseMask(const std::vector<pe::NoiseRange>& first, const std::vector<pe::NoiseRange>& second);

    bool empty() const { return spans_[0].empty() || spans_[1].empty(); }

    // The end of the noise that holds file offset `offset` of file `side` (0 or 1).
    std::optional<std::uint64_t> noiseEnd(int side, std::uint64_t offset) const;

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans_[2]; // [begin, end), merged
};

// "12 differences in build noise hidden" ("1 difference ...").
std::string noiseHiddenText(std::uint64_t hidden);

} // namespace twinscope::compare
