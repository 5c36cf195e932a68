#include "cli/CompareCommands.h"

#include <ostream>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/InfoCommand.h"
#include "cli/TextOut.h"
#include "compare/CompareSession.h"
#include "pe/HexText.h"

namespace twinscope::cli {

namespace {

using compare::CompareSession;
using Json = nlohmann::ordered_json;

void printMessage(const UserMessage& m, std::ostream& err)
{
    err << m.title << ": " << m.text << '\n';
}

std::shared_ptr<const pe::PeImage> loadOrReport(const std::string& path, std::ostream& err)
{
    auto loaded = pe::loadImage(path);
    if (auto* error = std::get_if<pe::LoadError>(&loaded)) {
        const auto message = pe::loadErrorMessage(*error);
        err << printablePath(path) << ": "
            << (message ? message->text : std::string(pe::kNotPeText)) << '\n';
        return nullptr;
    }
    return std::make_shared<const pe::PeImage>(std::get<pe::PeImage>(std::move(loaded)));
}

// "S1:S2:SIZE" with 1 to 8 hex digits each, none zero. Bad input is refused, never filtered.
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
        ok = n < 3 && !part.empty() && part.size() <= 8 &&
             part.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
             part.find_first_not_of('0') != std::string::npos;
        if (ok)
            parts[n++] = part;
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (!ok || n != 3) {
        err << "--range: expected S1:S2:SIZE, each 1 to 8 hex digits and not zero, got '"
            << printable(text) << "'\n";
        return false;
    }
    return true;
}

// Loads both files into a session with the options applied; nullptr after a message.
std::unique_ptr<CompareSession> openSession(const CompareOptions& o, std::ostream& err)
{
    auto first = loadOrReport(o.first, err);
    if (!first)
        return nullptr;
    auto second = loadOrReport(o.second, err);
    if (!second)
        return nullptr;
    auto session = std::make_unique<CompareSession>();
    session->setImage(0, std::move(first));
    session->setImage(1, std::move(second));
    session->setExcludeHeader(!o.includeHeader);
    if (o.range) {
        std::string parts[3];
        if (!parseRange(*o.range, parts, err))
            return nullptr;
        const auto r = session->rangeOk(parts[0], parts[1], parts[2]);
        if (r.message) {
            printMessage(*r.message, err);
            return nullptr;
        }
    }
    return session;
}

Json sideJson(const compare::SideView& side, const std::string& label, compare::AddressMode mode)
{
    Json rows = Json::array();
    for (const auto& r : side.rows)
        rows.push_back({{"address", r.address(mode)},
                        {"bytes", r.bytes},
                        {"text", r.text},
                        {"highlight", r.highlight}});
    return {{"offset", side.difference},
            {"section", latin1ToUtf8(label)},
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

void printText(std::uint64_t index, const compare::DifferenceView& v, compare::AddressMode mode,
               std::ostream& out)
{
    out << "Difference " << index << " at " << pe::hexUpper(v.first.difference, 8) << " / "
        << pe::hexUpper(v.second.difference, 8) << "    [" << printable(v.label1) << "] | ["
        << printable(v.label2) << "]\n";
    const std::size_t rows = std::max(v.first.rows.size(), v.second.rows.size());
    for (std::size_t i = 0; i < rows; ++i) {
        auto side = [&](const std::vector<compare::ListingRow>& list) {
            if (i >= list.size())
                return cell("", 66);
            const auto& r = list[i];
            return cell(std::string(r.highlight ? "* " : "  ") + cell(r.address(mode), 10) +
                            cell(r.bytes, 22) + r.text,
                        66);
        };
        std::string line = side(v.first.rows) + " | " + side(v.second.rows);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << '\n';
    }
    out << "  dump " << pe::hexUpper(v.first.dumpStart, 8) << ".." << pe::hexUpper(v.first.dumpEnd, 8)
        << " | " << pe::hexUpper(v.second.dumpStart, 8) << ".." << pe::hexUpper(v.second.dumpEnd, 8)
        << "\n\n";
}

} // namespace

int runDiff(const DiffOptions& o, std::ostream& out, std::ostream& err)
{
    auto session = openSession(o, err);
    if (!session)
        return kExitError;
    const auto mode = o.offsets ? compare::AddressMode::Offset : compare::AddressMode::Va;
    session->setAddressMode(mode);

    std::uint64_t shown = 0;
    for (;;) {
        const compare::StepOutcome step = session->compareStep(compare::Direction::Forward);
        if (step.openSectionsWindow == compare::SectionsWindowForm::Warning) {
            err << "Attention: " << compare::kPowerfullyDifferText
                << " (use --range to compare stretches of the two files)\n";
            return kExitError;
        }
        if (step.view && step.view->found) {
            ++shown;
            if (o.json) {
                Json j = {{"index", shown},
                          {"first", sideJson(step.view->first, step.view->label1, mode)},
                          {"second", sideJson(step.view->second, step.view->label2, mode)}};
                out << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
            } else {
                printText(shown, *step.view, mode, out);
            }
        }
        if (step.message) {
            printMessage(*step.message, err);
            if (step.message->title == "Error")
                return kExitError;
            break;
        }
        // Stop at the end of the extent, and where the caller asked.
        if (session->state().cursor.remaining <= 0 || (o.max != 0 && shown >= o.max))
            break;
    }
    out.flush();
    if (!out)
        return kExitError;
    return shown > 0 ? kExitDifferent : kExitSame;
}

int runReport(const ReportOptions& o, std::ostream& out, std::ostream& err)
{
    (void)out;
    auto session = openSession(o, err);
    if (!session)
        return kExitError;
    const compare::SaveOutcome result = session->saveDifferences(o.output, o.maxBlocks);
    if (result.message)
        printMessage(*result.message, err);
    if (result.written)
        return kExitDifferent;
    if (result.clearColumnHeaders) // "Differences is not found"
        return kExitSame;
    return kExitError;
}

} // namespace twinscope::cli
