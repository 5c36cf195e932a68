#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/changes/ChangeSet.h"
#include "core/packages/ReleaseEntries.h"

namespace twinscope::packages {

// What became of one file between two releases, from what matters most to what matters least.
enum class Verdict : std::uint8_t {
    Changed,    // a PE file whose code or data changed (the `changes` summary says how)
    MovedOnly,  // a PE file whose code only moved, or whose debug information alone differs
    Differs,    // other bytes differ (not a PE file on both sides)
    OnlyFirst,  // in the first release only
    OnlySecond, // in the second release only
    Unreadable, // cannot be read, `problem` says why
    NoiseOnly,  // a PE file that differs only in build noise (time stamps, checksum, ...)
    Identical,
};

// "changed", "moved only", "differs", "only in first", "only in second", "cannot be read",
// "build noise only", "identical"; and the JSON's "changed", "movedOnly", ...
const char* verdictText(Verdict verdict);
const char* verdictKey(Verdict verdict);

struct PairVerdict {
    std::string first, second; // the entries' paths; empty where a release lacks the file
    Verdict verdict = Verdict::Identical;
    std::uint64_t size1 = 0, size2 = 0;
    bool pe = false;                // both sides are PE files
    changes::ChangeSummary summary; // Changed and MovedOnly
    std::string problem;            // Unreadable: which side and why
    bool renamed() const { return !first.empty() && !second.empty() && first != second; }
    // Its `summary` holds `changes`' counts.
    bool counted() const { return verdict == Verdict::Changed || verdict == Verdict::MovedOnly; }
    // The same file in both releases: identical, or differing in build noise alone when that
    // is to be ignored.
    bool same(bool ignoreNoise) const
    {
        return verdict == Verdict::Identical || (ignoreNoise && verdict == Verdict::NoiseOnly);
    }
};

struct ReleaseComparison {
    std::vector<PairVerdict> pairs; // most important first, then by path
    std::string problem1, problem2; // a release that cannot be read (whole or in part)
};

struct ReleaseOptions {
    unsigned threads = 2; // pairs compared at once
};

// Pairs the files of two releases by path, then the PE files left over by name where each
// name is left over once on each side (a renamed folder), and judges each pair. Pairs are
// compared on `threads` threads, as many at once as fit in twice the largest file and 64 MiB.
ReleaseComparison compareReleases(const Release& first, const Release& second,
                                  const ReleaseOptions& options = {});

} // namespace twinscope::packages
