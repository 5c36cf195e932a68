/*
 * Builds an HTML page in one pass over a session's compared pairs. Table rows go straight into the
 * page, while the hunks of changed pairs collect in a second string that is appended once the
 * table is closed. A pair's index in the comparison ties its row to its section. The session is
 * taken non-const because asking it for a pair's files may write a held entry to disk and remember
 * where.
 */
#include "core/packages/ReleaseHtml.h"

#include <variant>

#include "core/changes/ChangesText.h"
#include "core/changes/FindChanges.h"
#include "core/compare/ReportHtml.h"
#include "core/packages/ReleaseText.h"
#include "core/pe/PeImage.h"

namespace twinscope::packages {

namespace {

// Returns the escaped text as a value so that it can stand inside a chain of +. Paths, problems
// and hunks go through it before they meet the markup; markup passed through it would show up as
// text.
std::string escaped(std::string_view text)
{
    std::string out;
    compare::appendHtmlEscaped(out, text);
    return out;
}

// The class names here must match those releaseHtml writes: "changed", "identical" and "noise" on
// rows, "n" on number cells. Rows of class "other" have no rule and keep the default look.
constexpr const char* kStyle = R"(<style>
body { font: 14px system-ui, sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: 2px 8px; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.changed td:first-child { background: #f8d7a8; }
tr.identical td, tr.noise td { color: #777; }
pre { font: 12px monospace; background: #f6f6f6; padding: 8px; overflow-x: auto; }
h3 { margin-top: 2em; }
</style>
)";

} // namespace

std::string releaseHtml(ReleaseSession& session, bool onlyChanged, bool ignoreNoise)
{
    const ReleaseComparison& c = session.comparison();
    std::string o =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        escaped(session.first().path) + " against " + escaped(session.second().path) +
        "</title>\n" + kStyle + "</head>\n<body>\n";
    o += "<h1>Two releases compared file by file</h1>\n<p>First: <code>" +
         escaped(session.first().path) + "</code><br>Second: <code>" +
         escaped(session.second().path) + "</code></p>\n";
    const std::string problems = releaseProblems(session.first(), session.second());
    if (!problems.empty())
        o += "<p>" + escaped(problems) + "</p>\n";
    o += "<p>" + escaped(comparisonSummaryText(c)) + "</p>\n";
    o += "<table>\n<thead><tr><th>Verdict</th><th>File</th><th>Functions</th><th>Changed</"
         "th><th>Inserted</th>"
         "<th>Deleted</th><th>Data hunks</th><th>Size 1</th><th>Size "
         "2</th><th>Note</th></tr></thead>\n<tbody>\n";
    const auto number = [](std::uint64_t n) {
        return "<td class=\"n\">" + changes::groupedNumber(n) + "</td>";
    };
    // Kept apart from the page because the table is still open while the loop runs; headings and
    // pre blocks cannot go between its rows.
    std::string details;
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
        const PairVerdict& p = c.pairs[i];
        if (onlyChanged && p.same(ignoreNoise))
            continue;
        const bool counted = p.counted();
        const std::string cls = p.verdict == Verdict::Changed     ? "changed"
                                : p.verdict == Verdict::Identical ? "identical"
                                : p.verdict == Verdict::NoiseOnly ? "noise"
                                                                  : "other";
        std::string file = escaped(pairPathText(p));
        // The anchor uses the index into c.pairs, not the number of the row, so it still matches
        // when onlyChanged leaves rows out: pair 3 links to "#p3" even if it is the first row
        // shown. The name is escaped before the link is put round it, which keeps the tags intact.
        if (p.verdict == Verdict::Changed)
            file = "<a href=\"#p" + std::to_string(i) + "\">" + file + "</a>";
        o += "<tr class=\"" + cls + "\"><td>" + escaped(verdictText(p.verdict)) + "</td><td>" +
             file + "</td>";
        // Both branches write five cells. With verdict and file before them, two sizes and the
        // note after, each row fills the ten columns of the header.
        if (counted)
            o += number(p.summary.functionsChanged) + number(p.summary.instructionsChanged) +
                 number(p.summary.inserted) + number(p.summary.deleted) +
                 number(p.summary.dataHunks);
        else
            o += "<td></td><td></td><td></td><td></td><td></td>";
        // An empty path means the pair has no file on that side, so its size cell stays blank
        // instead of showing a 0.
        o += (p.first.empty() ? "<td></td>" : number(p.size1)) +
             (p.second.empty() ? "<td></td>" : number(p.size2));
        o += "<td>" + escaped(pairDetailText(p)) + "</td></tr>\n";

        if (p.verdict != Verdict::Changed)
            continue;
        // The hunks, worked out again for this pair alone.
        const auto files = session.pairFiles(i);
        if (!files)
            continue;
        auto a = pe::loadImage(files->first), b = pe::loadImage(files->second);
        details += "<h3 id=\"p" + std::to_string(i) + "\">" + escaped(pairPathText(p)) + "</h3>\n";
        // loadImage answers with a variant; if either side holds something other than an image,
        // std::get below would throw.
        if (!std::holds_alternative<pe::PeImage>(a) || !std::holds_alternative<pe::PeImage>(b)) {
            details += "<p>The pair could not be read again.</p>\n";
            continue;
        }
        const pe::PeImage& x = std::get<pe::PeImage>(a);
        const pe::PeImage& y = std::get<pe::PeImage>(b);
        // One PE32+ side is enough for 16 digits, so the addresses of both sides are given the
        // same width.
        const int digits = x.arch == pe::Arch::Pe32Plus || y.arch == pe::Arch::Pe32Plus ? 16 : 8;
        details += "<pre>" +
                   escaped(changes::changesText(changes::findChanges(x, y),
                                                p.first.empty() ? p.second : p.first,
                                                p.second.empty() ? p.first : p.second, digits)) +
                   "</pre>\n";
    }
    o += "</tbody>\n</table>\n" + details + "</body>\n</html>\n";
    return o;
}

} // namespace twinscope::packages
