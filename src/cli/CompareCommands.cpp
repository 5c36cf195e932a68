#include "cli/CompareCommands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#ifndef _WIN32
#include <signal.h>
#endif
#include <stdlib.h>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Errors.h"
#include "cli/InfoCommand.h"
#include "cli/JsonOut.h"
#include "cli/ProgressLine.h"
#include "cli/TextOut.h"
#include "core/compare/CompareSession.h"
#include "core/compare/FileVerdicts.h"
#include "core/compare/NoiseDifferences.h"
#include "core/hexdump/DiffStyling.h"
#include "core/hexdump/DumpText.h"
#include "core/packages/ReleaseEntries.h"
#include "core/pe/HexText.h"
#include "core/pe/SystemFiles.h"

namespace twinscope::cli {

namespace {

using compare::CompareSession;


// A result the window would show in a box ("Comparing...: Differences is not found").
void printMessage(const UserMessage& m, std::ostream& err)
{
    err << m.title << ": " << m.text << '\n';
}

// Said when nothing was found but the bytes left out as the header differ: the files are not
// the same, and the exit status says so. With a range, what is left out is as many bytes from
// the range's start as the header would have, not the header itself.
std::string onlySkippedBytesDiffer(const CompareOptions& o)
{
    if (o.range)
        return "the compared ranges differ only in their first bytes, skipped as if they were the "
               "PE headers (as many as the first section's file offset); --include-header shows them";
    return "the files differ only in the bytes before the first section (the PE headers), which "
           "are skipped; --include-header shows them";
}

// The two images' architectures, for the message that refuses to compare them.
std::string architecturesOf(const CompareSession& s)
{
    return std::string(" (") + pe::archName(s.image(0)->arch) + " against " +
           pe::archName(s.image(1)->arch) + ")";
}

constexpr std::size_t kRangeStartDigits = 16;

// "S1:S2:SIZE": starts of 1 to 16 hex digits, a size of 1 to 8, none zero. Bad input is
// refused, never filtered.
bool parseRange(const std::string& text, std::string parts[3], std::ostream& err)
{
    int n = 0;
    bool ok = true;
    std::size_t at = 0;
    while (ok) {
        const std::size_t colon = text.find(':', at);
        std::string part = text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        for (char& c : part)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        ok = n < 3 && !part.empty() && part.size() <= (n < 2 ? kRangeStartDigits : 8) &&
             part.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
             part.find_first_not_of('0') != std::string::npos;
        if (ok)
            parts[n++] = part;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (!ok || n != 3) {
        printError(err, "--range: expected S1:S2:SIZE in hex, the starts 1 to 16 digits and the size 1 to 8, "
                        "none of them zero, got '" + printable(text) + "'");
        return false;
    }
    return true;
}

// A column of at least `width` characters, and one blank after a longer text.
std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.resize(width, ' ');
    else
        text += ' ';
    return text;
}

// Loads both files into a session with the options applied; nullptr after a message.
std::unique_ptr<CompareSession> openSession(const CompareOptions& o, std::ostream& err)
{
    auto first = loadOrReport(o.first, err, splitProgramDatabases(o.pdb).first);
    if (!first)
        return nullptr;
    auto second = loadOrReport(o.second, err, splitProgramDatabases(o.pdb).second);
    if (!second)
        return nullptr;
    auto session = std::make_unique<CompareSession>();
    session->setImage(0, std::move(first));
    session->setImage(1, std::move(second));
    if (o.afterLoad)
        o.afterLoad();
    session->setExcludeHeader(!o.includeHeader);
    session->setIgnoreNoise(o.ignoreNoise);
    if (o.range) {
        std::string parts[3];
        if (!parseRange(*o.range, parts, err))
            return nullptr;
        const auto r = session->rangeOk(parts[0], parts[1], parts[2], kRangeStartDigits);
        if (r.message) {
            printError(err, "--range: " + r.message->text +
                                " (the range must end before the last byte of each file)");
            return nullptr;
        }
    }
    return session;
}

Json sideJson(const compare::SideView& side, const std::string& label, const pe::Meaning& meaning,
              compare::AddressMode mode)
{
    Json rows = Json::array();
    for (const auto& r : side.rows) {
        // The address the row shows (the file offset with --offsets), as a number.
        std::string address = r.address(mode);
        if (!address.empty() && address.back() == ':')
            address.pop_back();
        const auto number = pe::hexValue(address);
        rows.push_back({{"address", number ? Json(*number) : Json()},
                        {"bytes", r.bytes},
                        {"text", r.text},
                        {"highlight", r.highlight}});
    }
    return {{"offset", side.difference},
            {"section", latin1ToUtf8(label)},
            {"meaning", meaning.text},
            {"rows", std::move(rows)},
            {"dump", {{"start", side.dumpStart}, {"end", side.dumpEnd}}}};
}

std::string cell(const std::string& s, std::size_t width)
{
    std::string out = s;
    if (out.size() < width)
        out.resize(width, ' ');
    return out;
}

// The widths of a listing's columns on one difference's page: wide enough for the longest
// opcode bytes and text of the first file, so the "|" stays in one column.
struct Columns {
    std::size_t address = 10, bytes = 22, text = 32;
};

Columns columnsFor(const std::vector<compare::ListingRow>& rows, compare::AddressMode mode)
{
    Columns c;
    for (const auto& r : rows) {
        c.address = std::max(c.address, r.address(mode).size() + 1);
        c.bytes = std::max(c.bytes, r.bytes.size() + 2);
        c.text = std::max(c.text, printable(r.text).size());
    }
    return c;
}

std::string rowText(const compare::ListingRow& r, compare::AddressMode mode, const Columns& c)
{
    if (r.blank)
        return std::string(2 + c.address + c.bytes, ' ');
    return std::string(r.highlight ? "* " : "  ") + cell(r.address(mode), c.address) + cell(r.bytes, c.bytes) +
           printable(r.text);
}

// The dump line that holds the differing byte on one side, as the hex tab shows it, and under
// it a line of "^" under the hex and character cells of the bytes that differ.
// The offset column is 16 digits wide in a file past 4 GiB.
void printDumpLine(const hexdump::DumpSide& mine, const hexdump::DumpSide& other, const char* side,
                   int offsetDigits, std::ostream& out)
{
    const std::uint64_t lineStart = mine.difference & ~std::uint64_t{15};
    const std::string dump = hexdump::renderDump(mine.bytes, std::max(mine.start, lineStart),
                                                 std::min(mine.end, lineStart + 16), offsetDigits);
    const std::size_t width = hexdump::dumpLineWidth(offsetDigits);
    const std::size_t shift = width - hexdump::kDumpLineWidth;
    if (dump.size() < width)
        return;
    std::string line = dump.substr(0, width);
    for (char& ch : line)
        if (ch == 0x7F)
            ch = '.'; // a control character on a terminal
    std::string marker(width, ' ');
    const auto cells = hexdump::differingCells(mine, other, lineStart);
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i]) {
            marker[shift + 9 + 3 * i] = marker[shift + 10 + 3 * i] = '^';
            marker[shift + 58 + i] = '^';
        }
    marker.erase(marker.find_last_not_of(' ') + 1);
    out << "  " << side << "  " << latin1ToUtf8(line) << "\n          " << marker << '\n';
}

void printText(std::uint64_t index, const compare::DifferenceView& v, const CompareSession& s,
               compare::AddressMode mode, std::ostream& out)
{
    const pe::PeImage& a = *s.image(0);
    const pe::PeImage& b = *s.image(1);
    // Bytes in no section are labelled by what they are: the overlay past every section's raw
    // data, or nothing.
    const auto label = [&](const std::string& text, int slot, std::uint64_t offset) {
        if (text.empty() && s.meaning(slot, offset).kind == pe::MeaningKind::Overlay)
            return std::string("overlay");
        return printable(text);
    };
    out << "Difference " << index << " at " << compare::offsetText(v.first.difference) << " / "
        << compare::offsetText(v.second.difference) << "    [" << label(v.label1, 0, v.first.difference)
        << "] | [" << label(v.label2, 1, v.second.difference) << "]\n";
    out << "  " << s.meaning(0, v.first.difference).text << " | "
        << s.meaning(1, v.second.difference).text << '\n';
    const Columns c1 = columnsFor(v.first.rows, mode);
    const Columns c2 = columnsFor(v.second.rows, mode);
    const std::size_t leftWidth = 2 + c1.address + c1.bytes + c1.text;
    const std::size_t rows = std::max(v.first.rows.size(), v.second.rows.size());
    for (std::size_t i = 0; i < rows; ++i) {
        std::string line = cell(i < v.first.rows.size() ? rowText(v.first.rows[i], mode, c1) : "", leftWidth) +
                           " | " + (i < v.second.rows.size() ? rowText(v.second.rows[i], mode, c2) : "");
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
    out << "  dump " << compare::offsetText(v.first.dumpStart) << ".." << compare::offsetText(v.first.dumpEnd)
        << " | " << compare::offsetText(v.second.dumpStart) << ".." << compare::offsetText(v.second.dumpEnd)
        << '\n';
    const hexdump::DumpSide one{a.file->readable(v.first.dumpStart, v.first.dumpEnd), v.first.difference,
                                v.first.dumpStart, v.first.dumpEnd};
    const hexdump::DumpSide two{b.file->readable(v.second.dumpStart, v.second.dumpEnd), v.second.difference,
                                v.second.dumpStart, v.second.dumpEnd};
    printDumpLine(one, two, "first ", hexdump::dumpOffsetDigits(a.fileSize()), out);
    printDumpLine(two, one, "second", hexdump::dumpOffsetDigits(b.fileSize()), out);
    out << '\n';
}

} // namespace

std::string notCompatibleText(const CompareSession& s)
{
    return std::string(compare::kPowerfullyDifferText) + ": the images are not compatible (" +
           compare::mismatchText(compare::compatibilityMismatches(*s.image(0), *s.image(1))) +
           "), so they are compared only through --range S1:S2:SIZE; `twinscope-cli changes` shows what "
           "changed between them";
}

bool sayLengthDifference(const CompareSession& s, std::ostream& err)
{
    const auto tail = compare::lengthDifference(*s.image(0), *s.image(1));
    if (!tail)
        return false;
    const int longer = tail->longer;
    printError(err, compare::lengthDifferenceText(*tail) + " (" + s.meaning(longer, tail->from).text + ")");
    return true;
}

bool filesChangedOnDisk(const compare::CompareSession& session, std::ostream& err)
{
    bool changed = false;
    for (int k = 0; k < 2; ++k) {
        const pe::PeImage* image = session.image(k);
        if (image != nullptr && image->file->changedOnDisk()) {
            printError(err, image->path, "changed on disk while it was compared; compare it again");
            changed = true;
        }
    }
    return changed;
}

int runDiff(const DiffOptions& o, std::ostream& out, std::ostream& err)
{
    auto session = openSession(o, err);
    if (!session)
        return kExitError;
    const auto mode = o.offsets ? compare::AddressMode::Offset : compare::AddressMode::Va;
    session->setAddressMode(mode);

    std::uint64_t shown = 0;
    std::uint64_t noiseHidden = 0;
    bool skippedBytesDiffer = false;
    Progress progress;
    // With --json one document, written as the steps go: its head, a difference a line, its end.
    const auto documentStart = [&] {
        std::string head = jsonText(jsonDocument(session->image(0)->path, session->image(1)->path));
        head.pop_back(); // the closing brace: the differences follow
        return head + ",\"differences\":[\n";
    };
    const std::uint64_t smaller = std::min(session->image(0)->fileSize(), session->image(1)->fileSize());
    for (;;) {
        progress.within(session->state().cursor.position1, smaller);
        const compare::StepOutcome step = [&] {
            const ProgressLine line("searching", progress, err, ProgressLine::onTerminal(err));
            return session->compareStep(compare::Direction::Forward, false, &progress);
        }();
        if (step.view)
            noiseHidden += step.view->noiseHidden;
        if (step.openSectionsWindow == compare::SectionsWindowForm::Warning) {
            printError(err, notCompatibleText(*session));
            return kExitDifferent;
        }
        if (step.view) {
            skippedBytesDiffer = skippedBytesDiffer || step.view->skippedBytesDiffer;
            if (step.view->found) {
                ++shown;
                if (o.json) {
                    const auto& v = *step.view;
                    Json j = {{"index", shown},
                              {"first", sideJson(v.first, v.label1, session->meaning(0, v.first.difference), mode)},
                              {"second", sideJson(v.second, v.label2, session->meaning(1, v.second.difference), mode)}};
                    out << (shown == 1 ? documentStart() : std::string(",\n")) << jsonText(j);
                } else {
                    printText(shown, *step.view, *session, mode, out);
                }
            }
        }
        if (step.message) {
            if (step.message->title == "Error") {
                printError(err, step.message->text + architecturesOf(*session));
                return kExitError;
            }
            // The end of the pass: said only when nothing was shown.
            if (shown == 0 && !skippedBytesDiffer)
                printMessage(*step.message, err);
            break;
        }
        // Stop at the end of the extent, and where the caller asked.
        if (session->state().cursor.remaining <= 0 || (o.max != 0 && shown >= o.max))
            break;
    }
    const bool wholeFiles = !session->range().rangeMode;
    if (o.json) {
        const Json end = {{"count", shown},
                          {"noiseHidden", noiseHidden},
                          {"skippedBytesDiffer", skippedBytesDiffer},
                          {"lengthDifference", lengthDifferenceJson(*session, wholeFiles)}};
        out << (shown == 0 ? documentStart() + "]," : std::string("\n],")) << jsonText(end).substr(1) << '\n';
    }
    out.flush();
    if (!out)
        return kExitError;
    if (o.ignoreNoise)
        err << compare::noiseHiddenText(noiseHidden) << '\n';
    if (filesChangedOnDisk(*session, err))
        return kExitError;
    // The walk covered the smaller file; whole files of different lengths are not the same.
    const bool lengthsDiffer = wholeFiles && sayLengthDifference(*session, err);
    if (shown == 0 && skippedBytesDiffer) {
        printError(err, onlySkippedBytesDiffer(o));
        return kExitDifferent;
    }
    return shown > 0 || lengthsDiffer ? kExitDifferent : kExitSame;
}

namespace {

using packages::PrivateFolder;

// The report made in `folder` onto `out`. The folder goes first (the open file stays readable),
// so that nothing is left behind whatever ends the program while it writes; a reader that
// closes the pipe early ends the copy, not the program.
bool copyReportTo(const std::string& path, PrivateFolder& folder, std::ostream& out)
{
    const sys::FileHandle in = sys::openForReading(path);
    folder.remove(); // (where the system removes no open file, the folder goes when it is closed)
    if (in == sys::kNoFile)
        return false;
#ifndef _WIN32
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
#endif
    // Chunk by chunk, so that a write that fails partway is seen.
    std::vector<char> chunk(std::size_t{1} << 16);
    std::uint64_t at = 0;
    std::int64_t got = 0;
    while (out && (got = sys::readAt(in, chunk.data(), chunk.size(), at)) > 0) {
        out.write(chunk.data(), static_cast<std::streamsize>(got));
        at += static_cast<std::uint64_t>(got);
    }
    out.flush();
#ifndef _WIN32
    ::sigaction(SIGPIPE, &before, nullptr);
#endif
    sys::closeFile(in);
    folder.remove();
    return static_cast<bool>(out) && got == 0;
}

} // namespace

int runReport(const ReportOptions& o, std::ostream& out, std::ostream& err)
{
    compare::ReportFormat format = compare::ReportFormat::Text;
    if (o.format == "json") {
        format = compare::ReportFormat::Json;
    } else if (o.format == "html") {
        format = compare::ReportFormat::Html;
    } else if (o.format != "text") {
        printError(err, "--format: expected text, json or html, got '" + printable(o.format) + "'");
        return kExitError;
    }
    if (o.output && o.output->empty()) {
        printError(err, "-o: the report's file name is empty (leave -o out for the default name, or give - "
                        "for standard output)");
        return kExitError;
    }
    auto session = openSession(o, err);
    if (!session)
        return kExitError;
    // "-o -": the report is made in a private folder and then copied to standard output.
    const bool toStdout = o.output && *o.output == "-";
    std::optional<PrivateFolder> folder;
    std::string output = o.output.value_or("");
    if (toStdout) {
        folder.emplace("twinscope-"); // removed with what is in it, also when the program is stopped
        if (!folder->ok()) {
            printError(err, "no temporary folder for the report could be made");
            return kExitError;
        }
        output = folder->path() + "/" + compare::defaultReportName(format);
    }
    // The structured forms always say what each block's bytes are: --explain changes only the text.
    Progress progress;
    const compare::SaveOutcome r = [&] {
        const ProgressLine line("writing the report", progress, err, ProgressLine::onTerminal(err));
        return session->saveDifferences(output, o.maxBlocks, true, o.explain, format, &progress);
    }();
    const std::string& target = toStdout ? std::string("-") : r.path;
    if (filesChangedOnDisk(*session, err))
        return kExitError;
    auto reportStale = [&] {
        if (!r.staleReason.empty())
            printError(err, target, "the earlier report could not be removed (" + r.staleReason +
                                        ") and is out of date");
    };
    if (r.refusal != compare::TargetRefusal::None) {
        printError(err, target, std::string(compare::refusalText(r.refusal)) + "; no report is written");
        return kExitError;
    }
    if (o.ignoreNoise)
        err << compare::noiseHiddenText(r.noiseHidden) << '\n';
    // The report covers whole files when the images are compatible (a range is then not used).
    const bool wholeFiles = compare::compatible(*session->image(0), *session->image(1));
    if (r.written) {
        if (toStdout) {
            if (!copyReportTo(r.path, *folder, out)) {
                printError(err, "the report could not be written to standard output");
                return kExitError;
            }
        } else {
            err << r.message->title << ": Differences are successfully saved in file '" << printablePath(r.path)
                << "'\n";
        }
        if (wholeFiles)
            sayLengthDifference(*session, err);
        return kExitDifferent;
    }
    if (r.abandoned) {
        printError(err, "the report is not written: it would hold " + std::to_string(r.blocks) +
                            " difference blocks, more than the limit of " + std::to_string(o.maxBlocks) +
                            " (--max-blocks 0 lifts the limit)");
        reportStale();
        return kExitError;
    }
    if (r.clearColumnHeaders) { // nothing found
        reportStale();
        const bool lengthsDiffer = wholeFiles && sayLengthDifference(*session, err);
        if (r.skippedBytesDiffer) {
            printError(err, onlySkippedBytesDiffer(o) + "; no report is written");
            return kExitDifferent;
        }
        if (lengthsDiffer)
            return kExitDifferent;
        printMessage(*r.message, err);
        return kExitSame;
    }
    if (!r.message)
        return kExitError;
    if (!r.path.empty()) { // the report was made but could not be written
        printError(err, target, "cannot write the report" +
                                    (r.failureReason.empty() ? "" : ": " + r.failureReason) +
                                    (r.earlierReportKept ? " (the earlier report there is left as it was, out of date)" : ""));
        return kExitError;
    }
    if (r.message->title == "Error") {
        printError(err, r.message->text + architecturesOf(*session));
        return kExitError;
    }
    printError(err, notCompatibleText(*session));
    return kExitDifferent;
}

int runNoise(const NoiseOptions& o, std::ostream& out, std::ostream& err)
{
    const auto first = loadOrReport(o.first, err, splitProgramDatabases(o.pdb).first);
    if (!first)
        return kExitError;
    const auto second = loadOrReport(o.second, err, splitProgramDatabases(o.pdb).second);
    if (!second)
        return kExitError;
    const auto differences = compare::noiseDifferences(*first, *second);
    const auto offset = [](const std::optional<pe::NoiseRange>& r) {
        return r ? pe::hexUpper(r->offset, 8) : std::string("-");
    };
    if (o.json) {
        Json list = Json::array();
        for (const auto& d : differences) {
            const auto at = [](const std::optional<pe::NoiseRange>& r) { return r ? Json(r->offset) : Json(); };
            const auto size = [](const std::optional<pe::NoiseRange>& r) { return r ? Json(r->size) : Json(); };
            list.push_back({{"kind", pe::noiseKindText(d.kind)},
                            {"offset1", at(d.first)}, {"size1", size(d.first)}, {"value1", d.value1},
                            {"offset2", at(d.second)}, {"size2", size(d.second)}, {"value2", d.value2}});
        }
        Json doc = jsonDocument(first->path, second->path);
        doc["noise"] = std::move(list);
        out << jsonText(doc) << '\n';
    } else {
        out << "Build noise that differs: " << differences.size() << '\n';
        if (!differences.empty())
            out << "  " << padded("Kind", 34) << padded("Offset 1", 10) << padded("Offset 2", 10)
                << padded("Value 1", 34) << "Value 2\n";
        for (const auto& d : differences)
            out << "  " << padded(pe::noiseKindText(d.kind), 34) << padded(offset(d.first), 10)
                << padded(offset(d.second), 10) << padded(d.value1.empty() ? "-" : d.value1, 34)
                << (d.value2.empty() ? "-" : d.value2) << '\n';
    }
    out.flush();
    if (!out)
        return kExitError;
    return differences.empty() ? kExitSame : kExitDifferent;
}

std::unique_ptr<compare::CompareSession> loadSession(const CompareOptions& o, std::ostream& err)
{
    return openSession(o, err);
}

} // namespace twinscope::cli
