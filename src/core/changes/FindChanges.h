#pragma once

#include <cstddef>

#include "core/changes/ChangeSet.h"
#include "core/pe/PeImage.h"

namespace twinscope::changes {

inline constexpr std::size_t kDefaultContext = 3;

// What really changed from `a` to `b`. Each pair of sections (paired by name) is cut into
// pieces: code at function boundaries, data where its content says. The pieces are compared
// with the addresses they name taken out, so that code and data that only moved line up;
// where they do not, the instructions (or data) are compared one by one. An instruction whose
// only difference is an address that moved along with its target is "moved"; one that names
// something else than before is "changed". Hunks carry `context` alike lines around each change.
ChangeSet findChanges(const pe::PeImage& a, const pe::PeImage& b, std::size_t context = kDefaultContext);

} // namespace twinscope::changes
