#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/changes/AddressMap.h"
#include "core/changes/Sides.h"

namespace twinscope::changes {

// Which address of the second file stands for one named in the first: the places where code
// and data lined up, and the functions paired by where their alike code lies. Filled while the
// sections are lined up, asked once finish() is called.
class Correspondence {
public:
    Correspondence(const Side& a, const Side& b) : a_(a), b_(b) {}

    AddressMap& map() { return map_; }
    const AddressMap& map() const { return map_; }
    void vote(std::uint32_t a, std::uint32_t b);
    void pairFunctions(std::uint32_t a, std::uint32_t b);
    void finish();

    bool corresponds(std::uint32_t a, std::uint32_t b) const;
    // The function of the other file that a function (by its start) goes with, when known.
    std::optional<std::uint32_t> inSecond(std::uint32_t a) const;
    std::optional<std::uint32_t> inFirst(std::uint32_t b) const;

private:
    void settleFunctionPairs();
    std::string stringAt(const Side& side, std::uint32_t rva) const;
    std::u16string wideStringAt(const Side& side, std::uint32_t rva) const;
    static std::optional<std::pair<std::size_t, std::uint32_t>> pastEnd(const Side& side, std::uint32_t rva);

    const Side& a_;
    const Side& b_;
    AddressMap map_;
    std::unordered_map<std::uint64_t, std::uint64_t> votes_; // (function of a, function of b) -> units alike
    std::unordered_map<std::uint32_t, std::uint32_t> functionPairs_;
    std::unordered_map<std::uint32_t, std::uint32_t> reversePairs_; // b -> the lowest a paired with it
};

} // namespace twinscope::changes
