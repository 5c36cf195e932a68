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
    const auto at = side.sectionAt(rva);
    return at && !side.sections[*at].code ? at : std::nullopt;
}

} // namespace

void DataVotes::vote(std::uint32_t ta, std::uint32_t tb, std::uint32_t at)
{
    if (votes_.size() >= kMaxReferenceSlots || a_.importAt(ta) || b_.importAt(tb))
        return; // imports go by their names
    const auto sa = dataSection(a_, ta), sb = dataSection(b_, tb);
    if (sa && sb && a_.sections[*sa].name == b_.sections[*sb].name)
        votes_.push_back({std::uint64_t{ta} << 32 | tb, a_.functions.functionOf(at).value_or(0)});
}

void DataVotes::into(AddressMap& map)
{
    std::sort(votes_.begin(), votes_.end(), [](const Vote& l, const Vote& r) {
        return l.places != r.places ? l.places < r.places : l.function < r.function;
    });
    // Per place of the first file, the place of the second most votes name (the lower on a
    // tie), with the votes for it: votes_[from, to).
    struct Choice {
        std::uint32_t ta, tb;
        std::size_t from, to;
    };
    std::vector<Choice> best;
    for (std::size_t i = 0; i < votes_.size();) {
        std::size_t j = i;
        while (j < votes_.size() && votes_[j].places == votes_[i].places)
            ++j;
        const auto ta = static_cast<std::uint32_t>(votes_[i].places >> 32), tb = static_cast<std::uint32_t>(votes_[i].places);
        if (best.empty() || best.back().ta != ta)
            best.push_back({ta, tb, i, j});
        else if (j - i > best.back().to - best.back().from)
            best.back() = {ta, tb, i, j};
        i = j;
    }
    // Per shift, the places that moved so far and the functions that name them.
    std::unordered_map<std::int64_t, std::uint32_t> places;
    std::vector<std::pair<std::int64_t, std::uint32_t>> namers;
    for (const Choice& c : best) {
        ++places[std::int64_t{c.tb} - c.ta];
        for (std::size_t k = c.from; k < c.to; ++k)
            namers.emplace_back(std::int64_t{c.tb} - c.ta, votes_[k].function);
    }
    std::sort(namers.begin(), namers.end());
    namers.erase(std::unique(namers.begin(), namers.end()), namers.end());
    std::unordered_map<std::int64_t, std::uint32_t> functions;
    for (const auto& [shift, function] : namers)
        ++functions[shift];
    for (const Choice& c : best) {
        const std::int64_t shift = std::int64_t{c.tb} - c.ta;
        if (places[shift] >= kMinShifted && functions[shift] >= kMinFunctions)
            map.addVoted(c.ta, c.tb);
    }
    votes_.clear();
    votes_.shrink_to_fit();
}

} // namespace twinscope::changes
