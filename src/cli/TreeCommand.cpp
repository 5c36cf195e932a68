/*
 * Compares two releases file by file and prints the result as a table or one JSON document, with
 * an HTML page on request. The page's target is settled first, then the session loads both
 * releases and yields the pairs. One pass over the pairs gathers the verdict counts and the exit
 * status; a second prints the rows that the options let through. Filtering rows therefore changes
 * neither the counts nor the status.
 */
#include "cli/TreeCommand.h"

#include <ostream>

#include "cli/Errors.h"
#include "cli/InfoCommand.h"
#include "cli/JsonOut.h"
#include "cli/TextOut.h"
#include "core/changes/ChangesText.h"
#include "core/compare/AtomicFile.h"
#include "core/compare/ReportTarget.h"
#include "core/packages/ReleaseCompare.h"
#include "core/packages/ReleaseHtml.h"
#include "core/packages/ReleaseSession.h"
#include "core/packages/ReleaseText.h"

namespace twinscope::cli {

namespace {

using packages::PairVerdict;
using packages::Verdict;

// Pads in front, for number columns. The size test comes before the subtraction because that is
// unsigned and would wrap for text wider than the column; such text is returned whole, with no gap
// before it.
std::string right(const std::string& s, std::size_t width)
{
    return std::string(s.size() < width ? width - s.size() : 0, ' ') + s;
}

std::string left(const std::string& s, std::size_t width)
{
    // "build noise only" fills the column exactly: it needs no space to keep the columns in line.
    return s + std::string(s.size() <= width ? width - s.size() : 1, ' ');
}

// Decides only whether a row is printed. Noise-only pairs follow the same ignoreNoise setting as
// the exit status, so a row left out here is also one that does not count as a difference.
bool shown(const PairVerdict& p, const TreeOptions& o)
{
    if (!o.onlyChanged)
        return true;
    return !p.same(o.ignoreNoise);
}

Json pairJson(const PairVerdict& p)
{
    // An empty path means that side has no such file. Its size is then null rather than 0, which
    // keeps a missing file apart from an empty one.
    Json j{{"verdict", packages::verdictKey(p.verdict)},
           {"first", p.first.empty() ? Json() : Json(p.first)},
           {"second", p.second.empty() ? Json() : Json(p.second)},
           {"size1", p.first.empty() ? Json() : Json(p.size1)},
           {"size2", p.second.empty() ? Json() : Json(p.size2)},
           {"pe", p.pe}};
    if (p.counted()) {
        const auto& s = p.summary;
        j["changes"] = {{"functionsChanged", s.functionsChanged},
                        {"instructionsChanged", s.instructionsChanged},
                        {"inserted", s.inserted},
                        {"deleted", s.deleted},
                        {"moved", s.moved},
                        {"dataHunks", s.dataHunks}};
    } else {
        // The key is written even when nothing was counted, so a reader of the JSON can tell "not
        // counted" from counts that are all 0.
        j["changes"] = nullptr;
    }
    j["problem"] = p.problem.empty() ? Json() : Json(p.problem);
    return j;
}

} // namespace

int runTree(const TreeOptions& o, std::ostream& out, std::ostream& err)
{
    // The report's target first: it must not be one of the releases, and is refused before
    // any work is done.
    compare::ReportTarget target;
    if (!o.html.empty()) {
        std::vector<pe::FileIdentity> inputs;
        // A path whose identity cannot be obtained is left out of the list here; trouble with the
        // release itself is reported further down.
        for (const std::string* path : {&o.first, &o.second})
            if (const auto identity = pe::identityOf(*path))
                inputs.push_back(*identity);
        target = compare::resolveReportTarget(o.html, inputs);
        if (target.refusal != compare::TargetRefusal::None) {
            printError(err, o.html, compare::refusalText(target.refusal));
            return kExitError;
        }
    }
    packages::ReleaseOptions options;
    options.threads = o.threads;
    packages::ReleaseSession session(o.first, o.second, options);
    const packages::Release& first = session.first();
    const packages::Release& second = session.second();
    bool trouble = false;
    // A release with a problem but some entries is still compared, and the run then ends with
    // status 2. One with no entries ends it at once, so if that is the first release, a problem of
    // the second is not printed.
    for (const packages::Release* r : {&first, &second})
        if (!r->problem.empty()) {
            printError(err, r->path, r->problem);
            trouble = true;
            if (r->entries.empty())
                return kExitError; // nothing of it to compare
        }
    const packages::ReleaseComparison& result = session.comparison();

    // Indexed by the verdict's numeric value, so verdicts must stay within 0 to 7. The loop that
    // writes the JSON summary uses the same 8.
    std::uint64_t counts[8] = {};
    bool differs = false;
    for (const PairVerdict& p : result.pairs) {
        ++counts[static_cast<int>(p.verdict)];
        if (p.verdict == Verdict::Unreadable)
            trouble = true;
        else if (!p.same(o.ignoreNoise))
            differs = true;
    }

    if (o.json) {
        Json doc = jsonDocument(first.path, second.path);
        doc["first"]["archive"] = first.archive;
        doc["second"]["archive"] = second.archive;
        doc["first"]["problem"] = first.problem.empty() ? Json() : Json(first.problem);
        doc["second"]["problem"] = second.problem.empty() ? Json() : Json(second.problem);
        Json pairs = Json::array();
        for (const PairVerdict& p : result.pairs)
            if (shown(p, o))
                pairs.push_back(pairJson(p));
        doc["pairs"] = std::move(pairs);
        // Covers the pairs hidden by onlyChanged too, and writes verdicts with a count of 0 as
        // well, so the set of keys does not depend on the input.
        Json summary = Json::object();
        for (int v = 0; v < 8; ++v)
            summary[packages::verdictKey(static_cast<Verdict>(v))] = counts[v];
        doc["summary"] = std::move(summary);
        out << jsonText(doc) << '\n';
    } else {
        out << "--- " << printablePath(first.path) << "\n+++ " << printablePath(second.path)
            << '\n';
        out << "  verdict           functions  changed  inserted  deleted  data hunks  file\n";
        for (const PairVerdict& p : result.pairs) {
            if (!shown(p, o))
                continue;
            // The widths match the header line above: 2 spaces and 16 for the verdict, then 11, 9,
            // 10, 9 and 12 for the numbers. Change them together.
            std::string line = "  " + left(packages::verdictText(p.verdict), 16);
            if (p.counted()) {
                const auto& s = p.summary;
                line += right(changes::groupedNumber(s.functionsChanged), 11) +
                        right(changes::groupedNumber(s.instructionsChanged), 9) +
                        right(changes::groupedNumber(s.inserted), 10) +
                        right(changes::groupedNumber(s.deleted), 9) +
                        right(changes::groupedNumber(s.dataHunks), 12);
            } else {
                // 51 is the sum of the five number columns (11 + 9 + 10 + 9 + 12), so the path
                // starts in the same place on rows without counts.
                line += std::string(51, ' ');
            }
            line += "  " + packages::pairPathText(p);
            if (const std::string detail = packages::pairDetailText(p); !detail.empty())
                line += " (" + detail + ")";
            out << line << '\n';
        }
        const std::string summary = packages::comparisonSummaryText(result);
        out << summary << '\n';
    }
    if (!o.html.empty()) {
        // Written to the path resolved at the start, while messages name the path as the user gave
        // it. The table is already printed by now, so a failed commit changes only the status and
        // adds an error line.
        compare::AtomicFile page(target.path);
        page.write(packages::releaseHtml(session, o.onlyChanged, o.ignoreNoise));
        if (!page.commit()) {
            printError(err, o.html, "could not be written: " + page.errorText());
            return kExitError;
        }
    }
    // Flushing first makes buffered output reach its destination, so that a failed write shows in
    // the stream's state and becomes status 2.
    out.flush();
    if (!out)
        return kExitError;
    // Trouble outranks a difference: with one unreadable pair and three changed ones the status is
    // 2, not 1.
    return trouble ? kExitError : differs ? kExitDifferent : kExitSame;
}

} // namespace twinscope::cli
