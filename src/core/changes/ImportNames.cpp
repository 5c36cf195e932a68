#include "core/changes/ImportNames.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/pe/PeLimits.h"
#include "core/pe/VirtualImage.h"

namespace twinscope::changes {

std::vector<std::pair<std::uint32_t, std::string>> importSlotNames(const pe::PeImage& image)
{
    std::vector<std::pair<std::uint32_t, std::string>> out;
    const std::uint64_t rva = image.directoryRva(1);
    if (rva == 0)
        return out;
    const pe::VirtualImage layout(image);
    const auto in = image.reader();
    const unsigned width = image.arch == pe::Arch::Pe32Plus ? 8 : 4;
    const std::uint64_t ordinalFlag = std::uint64_t{1} << (8 * width - 1);
    std::uint64_t budget = pe::importEntryBudget(in.size());
    std::uint64_t nameBytes = pe::importNameBytesBudget(in.size());
    for (std::uint64_t i = 0; budget > 0; ++i, --budget) {
        const auto at = layout.fileOffsetOf(rva + 20 * i, 20);
        if (!at || (in.le(*at, 8) == 0 && in.le(*at + 8, 8) == 0 && in.u32(*at + 16) == 0))
            break;
        std::string dll = layout.string(in.u32(*at + 12).value_or(0), pe::kMaxImportNameLength);
        // Windows ignores case in DLL names, so one spelling lets the same import match in two
        // files.
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        const std::uint64_t lookup = in.u32(*at).value_or(0);
        const std::uint64_t slots = in.u32(*at + 16).value_or(0);
        // Names come from the lookup table when there is one, but the address recorded is the
        // slot's: with slots at 0x3000 and 8-byte entries, entry 2 is 0x3010.
        const std::uint64_t names = lookup != 0 ? lookup : slots;
        // Stops at 1, not 0: the outer loop still takes one off, and an unsigned 0 would wrap.
        for (std::uint64_t j = 0; budget > 1 && nameBytes > 0; ++j, --budget) {
            const auto value = layout.le(names + j * width, width);
            if (!value || *value == 0 || slots + j * width > 0xFFFFFFFFu)
                break;
            // The 2 added steps over the hint that stands before the name.
            std::string function = (*value & ordinalFlag) != 0
                                       ? "#" + std::to_string(*value & 0xFFFF)
                                       : layout.string((*value & 0x7FFFFFFF) + 2, pe::kMaxImportNameLength);
            nameBytes -= std::min<std::uint64_t>(nameBytes, function.size() + dll.size());
            out.emplace_back(static_cast<std::uint32_t>(slots + j * width), dll + "!" + function);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    return out;
}

namespace {

std::string dllOf(const std::string& import)
{
    return import.substr(0, import.find('!'));
}

std::string withoutDigits(const std::string& s)
{
    std::string out;
    std::copy_if(s.begin(), s.end(), std::back_inserter(out), [](unsigned char c) { return !std::isdigit(c); });
    return out;
}

} // namespace

void nameRenamedDllsAlike(const std::vector<std::pair<std::uint32_t, std::string>>& first,
                          std::vector<std::pair<std::uint32_t, std::string>>& second)
{
    std::set<std::string> inFirst, inSecond;
    for (const auto& [slot, name] : first)
        inFirst.insert(dllOf(name));
    for (const auto& [slot, name] : second)
        inSecond.insert(dllOf(name));
    // Stem -> the first file's DLL, for the DLLs the second file lacks; a stem two of them share
    // says nothing.
    std::map<std::string, std::string> onlyFirst;
    std::set<std::string> ambiguous;
    for (const std::string& dll : inFirst)
        if (!inSecond.count(dll) && !onlyFirst.try_emplace(withoutDigits(dll), dll).second)
            ambiguous.insert(withoutDigits(dll));
    std::map<std::string, std::string> renamed; // the second file's DLL -> the first's
    std::map<std::string, int> claims;
    for (const std::string& dll : inSecond) {
        if (inFirst.count(dll))
            continue;
        const std::string stem = withoutDigits(dll);
        if (const auto it = onlyFirst.find(stem); it != onlyFirst.end() && !ambiguous.count(stem)) {
            renamed[dll] = it->second;
            ++claims[stem];
        }
    }
    if (renamed.empty())
        return;
    for (auto& [slot, name] : second) {
        const std::string dll = dllOf(name);
        const auto it = renamed.find(dll);
        if (it != renamed.end() && claims[withoutDigits(dll)] == 1)
            name = it->second + name.substr(dll.size());
    }
}

} // namespace twinscope::changes
