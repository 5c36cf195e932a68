#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/changes/ChangeSet.h"
#include "core/changes/SideBySide.h"

namespace twinscope::changes {

// The list of changes by function: one group per changed function (its code hunks) and one
// per section with changed data, in the order of their first hunks.
struct HunkGroup {
    bool code = true;
    std::string title;              // "fn31", "function at 00401684"; data: the section's name
    std::vector<std::size_t> hunks; // indices into ChangeSet::hunks, in address order
    std::uint64_t changed = 0, inserted = 0, deleted = 0; // over all its hunks
};
std::vector<HunkGroup> groupHunks(const ChangeSet& changes);

// "2 changed, 1 inserted": instructions for code; "3 lines changed, 1 deleted" for data.
std::string countsText(bool code, std::uint64_t changed, std::uint64_t inserted, std::uint64_t deleted);
inline std::string countsText(const HunkGroup& g) { return countsText(g.code, g.changed, g.inserted, g.deleted); }
inline std::string countsText(const Hunk& h) { return countsText(h.code, h.changed, h.inserted, h.deleted); }

// Where a hunk's first change stands in each file, as its listing shows addresses:
// "-00401520 +00401540" (`digits` 8 or 16); a file without the change's place is left out.
std::string hunkPlace(const Hunk& hunk, int digits);

// A group's hunks side by side, one after another, a blank row between two hunks.
std::vector<SideRow> sideBySide(const ChangeSet& changes, const HunkGroup& group);

} // namespace twinscope::changes
