#pragma once

#include <cstdint>
#include <string>

#include "core/packages/ReleaseCompare.h"
#include "core/pe/UserMessage.h"

namespace twinscope::packages {

// How a pair is shown, by the command line and the window alike.

// "package/a.dll", or "win32-x64/a.dll -> win32_x64/a.dll" for a pair paired by name.
std::string pairPathText(const PairVerdict& pair);
// What the verdict's row says beside the path: "1,234 -> 1,236 bytes" (differs), "375 bytes"
// (only in one), the reason (cannot be read), "code moved, nothing changed"; else empty.
std::string pairDetailText(const PairVerdict& pair);
// "12 files: 1 changed, 1 differs, 10 identical".
std::string comparisonSummaryText(const ReleaseComparison& comparison);

// The messages of the window's list: two releases are needed; a row without two files to open;
// releases that cannot be read ("PATH is neither a folder nor an archive ...", a line each).
UserMessage releasesNeededMessage();
UserMessage noPairToOpenMessage();
UserMessage unreadableReleasesMessage(const std::string& problems);
// What is wrong with either release, a line each; empty when both read whole.
std::string releaseProblems(const Release& first, const Release& second);

} // namespace twinscope::packages
