#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/changes/ChangeSet.h"

namespace twinscope::changes {

// How a row of the two listings side by side is marked.
enum class RowMark : std::uint8_t {
    Same,     // alike in both files
    Moved,    // in both, differing only in addresses that moved
    Changed,  // a line of the first file opposite the line of the second that took its place
    Deleted,  // in the first file only: blank opposite
    Inserted, // in the second file only: blank opposite
};

struct SideRow {
    RowMark mark = RowMark::Same;
    std::optional<std::uint64_t> addressA, addressB;
    std::string textA, textB; // empty on a blank side
};

// A hunk as two listings aligned row by row: in each run of changes the first file's lines face
// the second file's one to one (changed), the rest face blank rows.
std::vector<SideRow> sideBySide(const Hunk& hunk);

} // namespace twinscope::changes
