/*
 * Turns each file's noise ranges into a list of half-open spans and finds the span holding an
 * offset by binary search, which relies on merged() handing over spans sorted and apart.
 */
#include "core/compare/NoiseMask.h"

#include <algorithm>

namespace twinscope::compare {

namespace {

std::vector<std::pair<std::uint64_t, std::uint64_t>> merged(const std::vector<pe::NoiseRange>& ranges)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(ranges.size());
    for (const auto& r : ranges)
        if (r.size != 0)
            spans.emplace_back(r.offset, r.end());
    pe::makeDisjoint(spans);
    return spans;
}

} // namespace

NoiseMask::NoiseMask(const std::vector<pe::NoiseRange>& first, const std::vector<pe::NoiseRange>& second)
    : spans_{merged(first), merged(second)}
{
}

std::optional<std::uint64_t> NoiseMask::noiseEnd(int side, std::uint64_t offset) const
{
    const auto& spans = spans_[side];
    auto it = std::upper_bound(spans.begin(), spans.end(), offset,
                               [](std::uint64_t at, const auto& span) { return at < span.first; });
    // The candidate is the last span starting at or before the offset. With [16,20) and [32,36),
    // offset 18 gives 20, while 20 is past the end and 3 has no span before it.
    if (it == spans.begin() || offset >= std::prev(it)->second)
        return std::nullopt;
    return std::prev(it)->second;
}

std::string noiseHiddenText(std::uint64_t hidden)
{
    return std::to_string(hidden) + (hidden == 1 ? " difference" : " differences") +
           " in build noise hidden";
}

} // namespace twinscope::compare
