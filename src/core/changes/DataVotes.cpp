#include "core/changes/DataVotes.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/changes/ChangeLimits.h"

namespace twinscope::changes {

namespace {

// The data section (no code) that holds `rva`.
std::optional<std::size_t> dataSection(const Side& side, std::uint32_t rva)
{
    for (std::size_t i = 0; i < side.sections.size(); ++i) {
        const SectionBytes& s = side.sections[i];
        if (rva >= s.rva && rva - s.rva < s.virtualSize)
            return s.code ? std::nullopt : std::optional(i);
    }
    return std::nullopt;
}

} // namespace

void DataVotes::vote(std::uint32_t ta, std::uint32_t tb)
{
    if (votes_.size() >= kMaxReferenceSlots || a_.importAt(ta) || b_.importAt(tb))
        return; // imports go by their names
    const auto sa = dataSection(a_, ta), sb = dataSection(b_, tb);
    if (sa && sb && a_.sections[*sa].name == b_.sections[*sb].name)
        votes_.push_back(std::uint64_t{ta} << 32 | tb);
}

void DataVotes::into(AddressMap& map)
{
    std::sort(votes_.begin(), votes_.end());
    // Per place of the first file, the place of the second most votes name (the lower on a tie).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> best;
    std::uint64_t bestCount = 0;
    for (std::size_t i = 0; i < votes_.size();) {
        std::size_t j = i;
        while (j < votes_.size() && votes_[j] == votes_[i])
            ++j;
        const auto ta = static_cast<std::uint32_t>(votes_[i] >> 32), tb = static_cast<std::uint32_t>(votes_[i]);
        if (best.empty() || best.back().first != ta) {
            best.emplace_back(ta, tb);
            bestCount = j - i;
        } else if (j - i > bestCount) {
            best.back().second = tb;
            bestCount = j - i;
        }
        i = j;
    }
    votes_.clear();
    votes_.shrink_to_fit();
    std::unordered_map<std::int64_t, std::uint32_t> shifts;
    for (const auto& [ta, tb] : best)
        ++shifts[std::int64_t{tb} - ta];
    for (const auto& [ta, tb] : best)
        if (shifts[std::int64_t{tb} - ta] >= kMinShifted)
            map.addVoted(ta, tb);
}

} // namespace twinscope::changes
