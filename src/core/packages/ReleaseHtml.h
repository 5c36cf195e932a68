#pragma once

#include <string>

#include "core/packages/ReleaseSession.h"

namespace twinscope::packages {

// One self-contained page of two releases compared file by file: the table of pairs with their
// verdicts (the changed PE files first, with their function counts), and each changed PE
// file's `changes` output behind a link from its row. The changes are worked out again here,
// a pair at a time, so that the comparison holds no more than its summaries.
std::string releaseHtml(ReleaseSession& session, bool onlyChanged, bool ignoreNoise);

} // namespace twinscope::packages
