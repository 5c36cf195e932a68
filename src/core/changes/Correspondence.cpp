#include "core/changes/Correspondence.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/changes/ChangeLimits.h"
#include "core/changes/DataUnits.h"

namespace twinscope::changes {

// Functions line up where their code does: each function of the first file goes with the
// function of the second that most of its alike instructions lie in.
void Correspondence::vote(std::uint32_t a, std::uint32_t b)
{
    const auto fa = a_.functions.functionOf(a);
    const auto fb = b_.functions.functionOf(b);
    if (!fa || !fb || !a_.functions.isStart(*fa) || !b_.functions.isStart(*fb))
        return;
    const std::uint64_t key = std::uint64_t{*fa} << 32 | *fb;
    if (auto it = votes_.find(key); it != votes_.end())
        ++it->second;
    else if (votes_.size() < kMaxFunctionStarts)
        votes_.emplace(key, 1);
}

void Correspondence::pairFunctions(std::uint32_t a, std::uint32_t b)
{
    if (a_.functions.isStart(a) && b_.functions.isStart(b))
        functionPairs_.emplace(a, b);
}

void Correspondence::settleFunctionPairs()
{
    std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint64_t>> best; // a -> (b, votes)
    for (const auto& [key, count] : votes_) {
        const auto fa = static_cast<std::uint32_t>(key >> 32), fb = static_cast<std::uint32_t>(key);
        auto [it, fresh] = best.try_emplace(fa, fb, count);
        if (!fresh && (count > it->second.second || (count == it->second.second && fb < it->second.first)))
            it->second = {fb, count};
    }
    for (const auto& [fa, choice] : best)
        functionPairs_.emplace(fa, choice.first);
    votes_.clear();
}

// The section whose last page holds `rva` past its virtual size, and how far past.
std::optional<std::pair<std::size_t, std::uint32_t>> Correspondence::pastEnd(const Side& side, std::uint32_t rva)
{
    const auto i = side.sectionFrom(rva);
    if (!i)
        return std::nullopt;
    const SectionBytes& s = side.sections[*i];
    if (rva - s.rva >= s.virtualSize && rva - s.rva < pageExtent(side.image, s))
        return std::pair{*i, rva - s.rva - s.virtualSize};
    return std::nullopt;
}

// The UTF-16 string at `rva`, up to its zero, when it reads as text: 2-aligned, at least a few
// characters, most of them printable ASCII (numbers that happen to hold two 16-bit values
// above 0x20 and a zero are no text).
std::u16string Correspondence::wideStringAt(const Side& side, std::uint32_t rva) const
{
    if (rva % 2 != 0)
        return {};
    std::array<std::uint8_t, 2 * kMaxComparedString> bytes{};
    const std::size_t n = side.layout.read(rva, bytes);
    std::u16string out;
    std::size_t ascii = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (c == 0)
            return out.size() >= kMinString && 4 * ascii >= 3 * out.size() ? out : std::u16string();
        if (c < 0x20 || c == 0xFFFF)
            return {};
        ascii += c < 0x7F ? 1 : 0;
        out += c;
    }
    return {}; // no end within the length compared
}

std::string Correspondence::stringAt(const Side& side, std::uint32_t rva) const
{
    return side.layout.string(rva, kMaxComparedString);
}

// Whether an address named in the first file stands for the one named in the second.
bool Correspondence::corresponds(std::uint32_t a, std::uint32_t b) const
{
    const auto exact = map_.exact(a);
    if (exact && *exact == b)
        return true;
    if (const auto it = functionPairs_.find(a); it != functionPairs_.end() && it->second == b)
        return true;
    // The same import or export is the same target wherever its table went.
    const std::string* ia = a_.importAt(a);
    const std::string* ib = b_.importAt(b);
    if (ia && ib)
        return *ia == *ib;
    // So is a stub that jumps through the same import's slot, wherever the linker put it.
    if (const std::string* sa = a_.stubImport(a)) {
        if (const std::string* sb = b_.stubImport(b))
            return *sa == *sb;
    }
    // And a function of the same name, where each file has one function of that name.
    const std::string ea = a_.functions.uniqueName(a);
    if (!ea.empty() && ea == b_.functions.uniqueName(b))
        return true;
    if (exact)
        return false; // `a` lined up with something else
    if (const auto m = map_.map(a); m && *m == b)
        return true; // the same place in the paired section
    if (a > 0 && b > 0) { // one past the end of something that moved
        if (const auto m = map_.exact(a - 1); m && *m == b - 1)
            return true;
    }
    // As far past the end of the same section, in its last page: a linker's end markers.
    if (const auto pa = pastEnd(a_, a)) {
        if (const auto pb = pastEnd(b_, b); pb && pa->second == pb->second &&
                                             a_.sections[pa->first].name == b_.sections[pb->first].name)
            return true;
    }
    // The same text, outside the code.
    if (a_.functions.inCode(a) || b_.functions.inCode(b))
        return false;
    const std::string sa = stringAt(a_, a);
    if (sa.size() >= 2 && sa == stringAt(b_, b) &&
        std::all_of(sa.begin(), sa.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20; }))
        return true;
    // The same UTF-16 text (Windows' wide strings), which a build may put in another order.
    const std::u16string wa = wideStringAt(a_, a);
    return !wa.empty() && wa == wideStringAt(b_, b);
}

void Correspondence::finish()
{
    map_.finish();
    settleFunctionPairs();
    for (const auto& [a, b] : functionPairs_) {
        auto [it, fresh] = reversePairs_.try_emplace(b, a);
        if (!fresh && a < it->second)
            it->second = a;
    }
}

std::optional<std::uint32_t> Correspondence::inSecond(std::uint32_t a) const
{
    const auto it = functionPairs_.find(a);
    return it != functionPairs_.end() ? std::optional(it->second) : std::nullopt;
}

std::optional<std::uint32_t> Correspondence::inFirst(std::uint32_t b) const
{
    const auto it = reversePairs_.find(b);
    return it != reversePairs_.end() ? std::optional(it->second) : std::nullopt;
}

} // namespace twinscope::changes
