/*
 * Loads two files, maps the stretches where they differ and prints the result as a table or as one
 * JSON document. runMap drives it: the session must load and an extent to compare must exist
 * before the map is made and handed to one of the two printers. Results go to out, while progress,
 * notes and errors go to err, so redirected output holds the map alone. The exit status is settled
 * after printing, from failures first and differences second.
 */
#include "cli/MapCommand.h"

#include <algorithm>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/Errors.h"
#include "cli/InfoCommand.h"
#include "cli/JsonOut.h"
#include "cli/ProgressLine.h"
#include "cli/TextOut.h"
#include "core/compare/CompareSession.h"
#include "core/compare/DifferenceMap.h"
#include "core/pe/NameText.h"

namespace twinscope::cli {

namespace {

void printText(const compare::DifferenceMap& map, std::ostream& out)
{
    out << "     #  offset 1  offset 2    length  section   meaning\n";
    std::size_t number = 0;
    for (const compare::DifferenceRegion& r : map.regions) {
        const compare::RegionTexts t = compare::regionTexts(map, r);
        std::string line = std::to_string(++number);
        // Right-aligns the number in six columns: 7 gets five spaces, 123456 none. The size test
        // matters because the subtraction is unsigned and would wrap for a longer number, which is
        // printed whole.
        line.insert(0, line.size() < 6 ? 6 - line.size() : 0, ' ');
        std::string length = t.length;
        length.insert(0, length.size() < 8 ? 8 - length.size() : 0, ' ');
        std::string section = t.section;
        // resize would cut a name longer than eight characters, so the larger of the two sizes is
        // taken.
        section.resize(std::max<std::size_t>(section.size(), 8), ' ');
        line += "  " + t.offset1 + "  " + t.offset2 + "  " + length + "  " + section + "  " + t.meaning;
        if (r.noise)
            line += "  (build noise)";
        out << line << '\n';
    }
    out << compare::mapSummaryText(map) << '\n';
}

void printJson(const compare::CompareSession& session, const compare::DifferenceMap& map,
               std::ostream& out)
{
    Json regions = Json::array();
    for (const compare::DifferenceRegion& r : map.regions) {
        // Section names are converted because JSON strings must be UTF-8. A negative onlyIn names
        // neither file and becomes null; 0 becomes "first" and other values "second".
        regions.push_back({{"offset1", r.offset1},
                           {"offset2", r.offset2},
                           {"length", r.length},
                           {"differing", r.differing},
                           {"noise", r.noise},
                           {"onlyIn", r.onlyIn < 0 ? Json() : Json(r.onlyIn == 0 ? "first" : "second")},
                           {"section1", pe::latin1ToUtf8(map.sectionName(r, 0))},
                           {"section2", pe::latin1ToUtf8(map.sectionName(r, 1))},
                           {"meaning1", map.meaning(r, 0).text},
                           {"meaning2", map.meaning(r, 1).text}});
    }
    Json doc = jsonDocument(session.image(0)->path, session.image(1)->path);
    doc["extent"] = {{"start1", map.extent.start1},
                     {"start2", map.extent.start2},
                     {"count", map.extent.count},
                     {"headerSkipped", map.headerSkipped}};
    doc["lengthDifference"] = lengthDifferenceJson(session, map.extent.wholeFiles);
    doc["regionCount"] = map.regionCount;
    doc["notListed"] = map.notListed;
    doc["noiseLeftOut"] = map.noiseLeftOut;
    doc["differingBytes"] = map.differingBytes;
    doc["regions"] = std::move(regions);
    out << jsonText(doc) << '\n';
}

} // namespace

int runMap(const MapOptions& o, std::ostream& out, std::ostream& err)
{
    const auto session = loadSession(o, err);
    if (!session)
        return kExitError;
    const auto extent = session->mapExtent();
    if (!extent) {
        // No extent with different architectures is trouble, status 2; with the same architecture
        // it counts as a difference, status 1.
        if (session->image(0)->arch != session->image(1)->arch)
            printError(err, std::string(compare::kArchitectureMismatchText) + " (" +
                                pe::archName(session->image(0)->arch) + " against " +
                                pe::archName(session->image(1)->arch) + ")");
        else {
            printError(err, notCompatibleText(*session));
            return kExitDifferent;
        }
        return kExitError;
    }
    compare::MapOptions options = compare::standardMapOptions(*session->image(0), *session->image(1), o.ignoreNoise);
    Progress progress;
    options.progress = [&](std::uint64_t done, std::uint64_t total) { return progress.at(done, total); };
    // The lambda bounds the life of the progress line: its destructor stops the drawing thread and
    // wipes the line before the map is printed.
    const compare::DifferenceMap map = [&] {
        const ProgressLine line("mapping", progress, err, ProgressLine::onTerminal(err));
        return compare::mapDifferences(*session->image(0), *session->image(1), *extent, options);
    }();

    if (o.json)
        printJson(*session, map, out);
    else
        printText(map, out);
    // Buffered output can hide a failed write, such as a full disk, until it is flushed; a cut-off
    // map must not end as success.
    out.flush();
    if (!out)
        return kExitError;
    if (o.ignoreNoise)
        err << compare::noiseHiddenText(map.noiseLeftOut) << '\n';
    if (filesChangedOnDisk(*session, err))
        return kExitError;
    if (map.extent.wholeFiles)
        sayLengthDifference(*session, err);
    if (map.regionCount != 0)
        return kExitDifferent;
    // Reached with no region counted: skipped bytes that differ still make the files different, so
    // status 0 would be wrong.
    if (map.skippedBytesDiffer) {
        printError(err, "the files differ only in the bytes before the first section (the PE headers), "
                        "which are skipped; --include-header shows them");
        return kExitDifferent;
    }
    return kExitSame;
}

} // namespace twinscope::cli
