#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/changes/ChangeSet.h"

namespace twinscope::changes {

inline constexpr std::size_t kMovedFunctionsShown = 20;

// The changes as a unified diff of instructions, after a table of the changed functions (see
// changedTable): a hunk header per change
// ("@@ -00401500,9 +00401520,10 @@ .text main"), then one line per instruction with the
// addresses of both files ("-" where a file lacks it) and its text; " " marks alike lines
// ("; moved" after those that differ only in addresses that moved), "-" the first file's,
// "+" the second's. After the hunks, the moved instructions per function and one summary line.
// The moved counts are shown for the kMovedFunctionsShown functions with the most.
// `digits` is the width of an address: 8 for PE32, 16 for PE32+.
std::string changesText(const ChangeSet& changes, const std::string& firstName, const std::string& secondName,
                        int digits);

// "1 function changed: 2 instructions changed, 1 inserted, 0 deleted; 2431 moved; 0 data hunks"
std::string summaryLine(const ChangeSummary& summary);

// 3120 as "3,120".
std::string groupedNumber(std::uint64_t n);

// What changed, function by function (and section by section for data), before the hunks: a
// line each with its hunks and its changed, inserted and deleted instructions (lines for data),
// in the order of their first hunks; then an empty line. Empty when nothing changed.
std::string changedTable(const ChangeSet& changes);

// "debug information differs: .debug_info 3,120 bytes, .debug_line 811 bytes"; empty when
// none differs (or it was shown as hunks).
std::string debugLine(const std::vector<DebugDifference>& debug);

} // namespace twinscope::changes
