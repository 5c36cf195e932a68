#include "cli/InfoCommand.h"

#include <ostream>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/TextOut.h"
#include "pe/FileReport.h"
#include "pe/PeImage.h"

namespace twinscope::cli {

namespace {

using pe::FileReport;
using pe::InfoValue;
using Json = nlohmann::ordered_json;

// Summary pairs the panel shows, in panel order, with the caption's colon dropped.
template <class Visit>
void forEachShownSummary(const pe::InfoPanel& panel, Visit&& visit)
{
    for (std::size_t i = 0; i < pe::kInfoValueCount; ++i) {
        const auto v = static_cast<InfoValue>(i);
        if (!panel[v].visible)
            continue;
        std::string caption = pe::infoCaption(v);
        if (!caption.empty() && caption.back() == ':')
            caption.pop_back();
        visit(caption, panel[v].text);
    }
}

// What is printed about the file itself, kept apart so the file's bytes can be let go
// before the output is built.
struct FileFacts {
    std::string path;
    pe::Arch arch;
    std::uint64_t fileSize;
};

Json toJson(const FileFacts& file, const FileReport& r)
{
    Json j;
    j["path"] = file.path; // not from the file: replaced if not UTF-8 when dumped
    j["arch"] = pe::archName(file.arch);
    j["fileSize"] = file.fileSize;

    Json summary = Json::object();
    forEachShownSummary(r.panel, [&](const std::string& k, const std::string& v) { summary[k] = v; });
    j["summary"] = std::move(summary);

    Json fields = Json::array();
    for (const auto& f : r.headerFields)
        fields.push_back({{"name", f.name},
                          {"level", f.level},
                          {"expanded", f.expanded},
                          {"offset", f.offset},
                          {"dump", f.dump},
                          {"data", f.data}});
    j["headerFields"] = std::move(fields);

    Json sections = Json::array();
    for (const auto& s : r.sections)
        sections.push_back({{"name", latin1ToUtf8(s.name)},
                            {"virtualAddress", s.virtualAddress},
                            {"virtualSize", s.virtualSize},
                            {"pointerToRawData", s.pointerToRawData},
                            {"sizeOfRawData", s.sizeOfRawData},
                            {"characteristics", s.characteristics},
                            {"code", s.code}});
    j["sections"] = std::move(sections);

    Json imports = Json::array();
    for (const auto& row : r.imports.rows) {
        if (row.level == 0) {
            imports.push_back({{"dll", latin1ToUtf8(row.name)}, {"functions", Json::array()}});
        } else if (!imports.empty()) {
            imports.back()["functions"].push_back(
                {{"name", latin1ToUtf8(row.name)}, {"thunk", row.thunk}});
        }
    }
    j["imports"] = std::move(imports);

    Json exports = Json::array();
    for (const auto& e : r.exports.rows)
        exports.push_back({{"ordinal", e.ordinal},
                           {"functionRva", e.functionRva},
                           {"nameRva", e.nameRva},
                           {"name", latin1ToUtf8(e.name)}});
    j["exports"] = std::move(exports);
    return j;
}

void pad(std::string& line, std::size_t width)
{
    if (line.size() < width)
        line.append(width - line.size(), ' ');
    else
        line.push_back(' ');
}

void writeText(const FileFacts& file, const FileReport& r, std::ostream& out)
{
    std::string s;
    s += "File: " + printable(file.path) + '\n';
    s += "Architecture: ";
    s += pe::archName(file.arch);
    s += "\nFile size: " + std::to_string(file.fileSize) + " bytes\n";

    s += "\nSummary\n";
    forEachShownSummary(r.panel, [&](const std::string& k, const std::string& v) {
        std::string line = "  " + k + ':';
        pad(line, 18);
        s += line + v + '\n';
    });

    s += "\nHeader fields\n";
    std::string head = "  Field";
    pad(head, 36);
    head += "Offset    Dump              Data\n";
    s += head;
    for (const auto& f : r.headerFields) {
        std::string line(2 + 2 * static_cast<std::size_t>(f.level), ' ');
        line += f.name;
        if (f.group) {
            if (!f.expanded)
                line += " (collapsed)";
        } else {
            pad(line, 36);
            line += f.offset;
            line += "  ";
            line += f.dump;
            pad(line, 64);
            line += f.data;
        }
        s += line + '\n';
    }

    s += "\nSections\n  Name      VA        VSize     Offset    PhysSize  Flag      Code\n";
    for (const auto& sec : r.sections) {
        std::string line = "  " + printable(sec.name);
        pad(line, 12);
        for (const std::string* cell : {&sec.virtualAddress, &sec.virtualSize,
                                        &sec.pointerToRawData, &sec.sizeOfRawData,
                                        &sec.characteristics}) {
            line += *cell;
            pad(line, line.size() + 10 - cell->size());
        }
        line += sec.code ? "yes" : "no";
        s += line + '\n';
    }

    s += "\nImports\n";
    for (const auto& row : r.imports.rows) {
        std::string line(row.level == 0 ? 2 : 4, ' ');
        line += printable(row.name);
        if (!row.thunk.empty()) {
            pad(line, 40);
            line += row.thunk;
        }
        s += line + '\n';
    }
    if (r.imports.truncated)
        s += "  (listing cut short: the import table runs on past what the file can hold)\n";

    s += "\nExports\n  Ordinal  Function RVA  Name RVA  Name\n";
    out << s;
    s.clear();
    for (const auto& e : r.exports.rows) {
        std::string line = "  " + e.ordinal;
        pad(line, 11);
        line += e.functionRva;
        pad(line, 25);
        line += e.nameRva;
        pad(line, 35);
        line += printable(e.name);
        s += line + '\n';
        if (s.size() > (1u << 16)) {
            out << s;
            s.clear();
        }
    }
    if (r.exports.truncated)
        s += "  (listing cut short: the export table runs on past what the file can hold)\n";
    out << s;
}

} // namespace

int runInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err)
{
    auto loaded = pe::loadImage(path);
    if (auto* error = std::get_if<pe::LoadError>(&loaded)) {
        // The window shows nothing for an empty file; a script needs to hear why it failed.
        const auto message = pe::loadErrorMessage(*error);
        err << (message ? message->text : std::string(pe::kNotPeText)) << '\n';
        return kExitError;
    }
    pe::PeImage& image = std::get<pe::PeImage>(loaded);
    const FileReport report = pe::describeFile(image);
    const FileFacts facts{image.path, image.arch, image.fileSize()};
    image.file.reset(); // every text is made: the bytes are no longer needed
    if (json)
        out << toJson(facts, report).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    else
        writeText(facts, report, out);
    out.flush();
    return out ? kExitSame : kExitError;
}

} // namespace twinscope::cli
