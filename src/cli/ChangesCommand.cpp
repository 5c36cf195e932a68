/*
 * Compares two loaded images and writes what changed as one JSON document or as text. Both forms
 * are rendered from the same change set, and the exit status comes from that set's summary, so the
 * choice of form does not affect it. A file that fails to load ends the run before any comparison
 * or output.
 */
#include "cli/ChangesCommand.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "cli/Errors.h"
#include "cli/InfoCommand.h"
#include "cli/JsonOut.h"
#include "cli/TextOut.h"
#include "core/changes/ChangesText.h"
#include "core/changes/FindChanges.h"

namespace twinscope::cli {

namespace {


// These words are the "kind" values in the JSON lines, so renaming one changes the output format.
// A kind without a case here falls through to the empty string.
const char* kindName(changes::LineKind kind)
{
    switch (kind) {
    case changes::LineKind::Same: return "same";
    case changes::LineKind::Moved: return "moved";
    case changes::LineKind::Deleted: return "deleted";
    case changes::LineKind::Inserted: return "inserted";
    }
    return "";
}

Json toJson(const changes::ChangeSet& set, const std::string& firstPath, const std::string& secondPath)
{
    // A missing address becomes null rather than 0, so the key is present in each line and cannot
    // be mistaken for a real address.
    const auto address = [](const std::optional<std::uint64_t>& va) { return va ? Json(*va) : Json(); };
    Json hunks = Json::array();
    for (const changes::Hunk& h : set.hunks) {
        Json lines = Json::array();
        for (const changes::ChangeLine& l : h.lines)
            lines.push_back({{"kind", kindName(l.kind)}, {"address1", address(l.addressA)},
                             {"address2", address(l.addressB)}, {"text", l.text},
                             {"name", l.name.empty() ? Json() : Json(l.name)}});
        hunks.push_back({{"kind", h.code ? "code" : "data"}, {"section", h.section},
                         {"function1", h.functionA}, {"function2", h.functionB}, {"meaning", h.meaning},
                         {"changed", h.changed}, {"inserted", h.inserted}, {"deleted", h.deleted},
                         {"truncated", h.truncated}, {"lines", lines}});
    }
    Json moved = Json::array();
    for (const changes::MovedCount& m : set.moved)
        moved.push_back({{"function", m.function}, {"instructions", m.instructions}});
    const changes::ChangeSummary& s = set.summary;
    Json doc = jsonDocument(firstPath, secondPath);
    doc["hunks"] = std::move(hunks);
    doc["moved"] = std::move(moved);
    doc["notes"] = set.notes;
    Json debug = Json::array();
    for (const changes::DebugDifference& d : set.debug)
        debug.push_back({{"section", latin1ToUtf8(d.section)}, {"differingBytes", d.differingBytes},
                         {"size1", d.sizeA}, {"size2", d.sizeB}});
    doc["debugInformation"] = std::move(debug);
    doc["summary"] = {{"functionsChanged", s.functionsChanged}, {"instructionsChanged", s.instructionsChanged},
                      {"inserted", s.inserted},                 {"deleted", s.deleted},
                      {"moved", s.moved},                       {"dataHunks", s.dataHunks}};
    return doc;
}

} // namespace

int runChanges(const ChangesOptions& o, std::ostream& out, std::ostream& err)
{
    // The second file is loaded only once the first has succeeded, so when both are bad only the
    // first is reported.
    const auto first = loadOrReport(o.first, err, splitProgramDatabases(o.pdb).first);
    if (!first)
        return kExitError;
    const auto second = loadOrReport(o.second, err, splitProgramDatabases(o.pdb).second);
    if (!second)
        return kExitError;
    const changes::ChangeSet set = changes::findChanges(*first, *second, {o.context, o.debugInfo});
    if (o.json) {
        out << jsonText(toJson(set, first->path, second->path)) << '\n';
    } else {
        // One width serves both files: if either is PE32+, both get 16 digits, so a 32-bit file
        // against a 64-bit one also prints with 16.
        const int digits = first->arch == pe::Arch::Pe32Plus || second->arch == pe::Arch::Pe32Plus ? 16 : 8;
        out << changes::changesText(set, printablePath(o.first), printablePath(o.second), digits);
    }
    // Flushing before the test brings out a failed buffered write, such as on a full disk, which
    // must end as an error and not as a comparison result.
    out.flush();
    if (!out)
        return kExitError;
    return set.summary.anyChange() ? kExitDifferent : kExitSame;
}

} // namespace twinscope::cli
