/*
 * Turns a flat list of hunks into groups with summed counts, short texts for counts and places,
 * and the side-by-side rows of a group. The groups made by groupHunks hold indices rather than
 * hunks, so sideBySide needs the same ChangeSet they were made from. Nothing here keeps state
 * between calls.
 */
#include "core/changes/HunkGroups.h"

#include <map>
#include <optional>
#include <tuple>

#include "core/pe/HexText.h"

namespace twinscope::changes {

namespace {

std::string groupTitle(const Hunk& h)
{
    if (!h.code)
        return h.section;
    if (!h.functionA.empty())
        return h.functionA;
    return !h.functionB.empty() ? h.functionB : h.section;
}

bool isChange(const ChangeLine& l) { return l.kind == LineKind::Deleted || l.kind == LineKind::Inserted; }

// The address on one side nearest the first change: at it or after it, else before it.
std::optional<std::uint64_t> placeOn(const std::vector<ChangeLine>& lines, std::size_t first, bool second)
{
    const auto address = [&](std::size_t i) { return second ? lines[i].addressB : lines[i].addressA; };
    for (std::size_t i = first; i < lines.size(); ++i)
        if (address(i))
            return address(i);
    // The test comes before the decrement, so the unsigned index runs from first - 1 down to 0
    // without wrapping; with first at 0 the loop does not run.
    for (std::size_t i = first; i-- > 0;)
        if (address(i))
            return address(i);
    return std::nullopt;
}

} // namespace

std::vector<HunkGroup> groupHunks(const ChangeSet& changes)
{
    std::vector<HunkGroup> groups;
    std::map<std::tuple<bool, std::string, std::string>, std::size_t> index; // code, section, title
    for (std::size_t i = 0; i < changes.hunks.size(); ++i) {
        const Hunk& h = changes.hunks[i];
        const auto key = std::make_tuple(h.code, h.section, groupTitle(h));
        // The offered position, the end of the list, counts only for a new key; a known key gives
        // back its group's position. Positions stay right when the vector grows, and the section
        // in the key keeps functions of the same title in two sections apart.
        auto [at, added] = index.try_emplace(key, groups.size());
        if (added)
            groups.push_back({h.code, groupTitle(h), {}, 0, 0, 0});
        HunkGroup& g = groups[at->second];
        g.hunks.push_back(i);
        g.changed += h.changed;
        g.inserted += h.inserted;
        g.deleted += h.deleted;
    }
    return groups;
}

std::string countsText(bool code, std::uint64_t changed, std::uint64_t inserted, std::uint64_t deleted)
{
    std::string text;
    const auto add = [&](std::uint64_t n, const char* what) {
        if (n == 0)
            return;
        const bool first = text.empty();
        // Only the first count shown for data carries the noun: counts of 0, 1 and 2 give "1 line
        // inserted, 2 deleted", and for code "1 inserted, 2 deleted".
        const char* noun = first && !code ? (n == 1 ? " line " : " lines ") : " ";
        text += (first ? "" : ", ") + std::to_string(n) + noun + what;
    };
    add(changed, "changed");
    add(inserted, "inserted");
    add(deleted, "deleted");
    return text;
}

std::string hunkPlace(const Hunk& hunk, int digits)
{
    std::size_t first = 0;
    while (first < hunk.lines.size() && !isChange(hunk.lines[first]))
        ++first;
    if (first == hunk.lines.size())
        first = 0; // nothing but moved lines: where the hunk starts
    std::string text;
    if (const auto a = placeOn(hunk.lines, first, false))
        text = "-" + pe::hexUpper(*a, digits);
    if (const auto b = placeOn(hunk.lines, first, true))
        text += (text.empty() ? "+" : " +") + pe::hexUpper(*b, digits);
    return text;
}

std::vector<SideRow> sideBySide(const ChangeSet& changes, const HunkGroup& group)
{
    std::vector<SideRow> rows;
    for (std::size_t i : group.hunks) {
        if (i >= changes.hunks.size())
            continue;
        // Tested before the hunk's rows are added, so no blank row stands ahead of the first ones.
        if (!rows.empty())
            rows.push_back({});
        std::vector<SideRow> hunk = sideBySide(changes.hunks[i]);
        rows.insert(rows.end(), std::make_move_iterator(hunk.begin()), std::make_move_iterator(hunk.end()));
    }
    return rows;
}

} // namespace twinscope::changes
