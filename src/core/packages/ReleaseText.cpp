/*
 * Turns verdicts, counts and release problems into the wording shown to the user. Paths pass
 * through pe::printable and counts through groupedNumber, so the texts agree wherever they appear.
 * The functions keep no state, and none of them escapes for HTML, which is left to the caller.
 */
#include "core/packages/ReleaseText.h"

#include "core/changes/ChangesText.h"
#include "core/pe/NameText.h"

namespace twinscope::packages {

using changes::groupedNumber;

std::string pairPathText(const PairVerdict& p)
{
    if (p.renamed())
        return pe::printable(p.first) + " -> " + pe::printable(p.second);
    // A pair that is not renamed shows one path, taken from the second side when the first is
    // empty.
    return pe::printable(p.first.empty() ? p.second : p.first);
}

std::string pairDetailText(const PairVerdict& p)
{
    switch (p.verdict) {
    case Verdict::Differs:
        // Files that differ at equal size show that size once: 375 and 375 give "375 bytes", not
        // an arrow between equal numbers.
        return p.size1 == p.size2
                   ? groupedNumber(p.size1) + " bytes"
                   : groupedNumber(p.size1) + " -> " + groupedNumber(p.size2) + " bytes";
    case Verdict::OnlyFirst:
        return groupedNumber(p.size1) + " bytes";
    case Verdict::OnlySecond:
        return groupedNumber(p.size2) + " bytes";
    case Verdict::Unreadable:
        return pe::printable(p.problem);
    case Verdict::MovedOnly:
        return "code moved, nothing changed";
    default:
        return {};
    }
}

std::string comparisonSummaryText(const ReleaseComparison& c)
{
    // Indexed by the verdict's numeric value, so the values must stay within 0 to 7. A further
    // verdict needs a larger array and a higher bound in the loop below, which also prints the
    // verdicts in the order of their values.
    std::uint64_t counts[8] = {};
    for (const PairVerdict& p : c.pairs)
        ++counts[static_cast<int>(p.verdict)];
    std::string text = groupedNumber(c.pairs.size()) + (c.pairs.size() == 1 ? " file" : " files");
    bool first = true;
    for (int v = 0; v < 8; ++v) {
        if (counts[v] == 0)
            continue;
        // The first count printed follows a colon, later ones a comma; verdicts with no pairs are
        // skipped, so an empty comparison reads just "0 files".
        text += (first ? ": " : ", ") + groupedNumber(counts[v]) + " " +
                verdictText(static_cast<Verdict>(v));
        first = false;
    }
    return text;
}

UserMessage releasesNeededMessage()
{
    return {"Attention", "Choose two releases: each a folder or an archive.", MessageIcon::Warning};
}

UserMessage noPairToOpenMessage()
{
    return {"Attention",
            "This file is not in both releases, or cannot be read: there is no pair to open.",
            MessageIcon::Warning};
}

UserMessage unreadableReleasesMessage(const std::string& problems)
{
    return {"Attention", problems, MessageIcon::Warning};
}

std::string releaseProblems(const Release& first, const Release& second)
{
    std::string problems;
    // The line break goes before a problem only when one is already there, so the text neither
    // starts nor ends with an empty line.
    for (const Release* r : {&first, &second})
        if (!r->problem.empty())
            problems += (problems.empty() ? "" : "\n") + pe::printable(r->path) + " " + r->problem;
    return problems;
}

} // namespace twinscope::packages
