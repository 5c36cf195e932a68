#pragma once

#include <cstddef>

#include "core/changes/ChangeSet.h"
#include "core/pe/PeImage.h"

namespace twinscope::changes {

inline constexpr std::size_t kDefaultContext = 3;

struct ChangeOptions {
    std::size_t context = kDefaultContext; // alike lines around each change
    // Debug information compared as data, hunk by hunk, instead of counted per section.
    bool debugInfo = false;
    // The counts alone: hunks keep no lines (their texts are most of what a big pair holds).
    bool summaryOnly = false;
};

// What really changed from `a` to `b`. Each pair of sections (paired by name) is cut into
// pieces: code at function boundaries, data where its content says. The pieces are compared
// with the addresses they name taken out, so that code and data that only moved line up;
// where they do not, the instructions (or data) are compared one by one. An instruction whose
// only difference is an address that moved along with its target is "moved"; one that names
// something else than before is "changed". Hunks carry `context` alike lines around each change.
// Sections of debug information are counted per section in `debug` unless `debugInfo`.
ChangeSet findChanges(const pe::PeImage& a, const pe::PeImage& b, const ChangeOptions& options);
inline ChangeSet findChanges(const pe::PeImage& a, const pe::PeImage& b, std::size_t context = kDefaultContext)
{
    return findChanges(a, b, ChangeOptions{context, false});
}

} // namespace twinscope::changes
