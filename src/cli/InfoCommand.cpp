#include "cli/InfoCommand.h"

#include <algorithm>
#include <ostream>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/Errors.h"
#include "cli/TextOut.h"
#include "core/compare/ReportJson.h"
#include "core/pe/FileReport.h"
#include "core/pe/HexText.h"
#include "core/pe/PeImage.h"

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
        visit(v, caption, panel[v].text);
    }
}

// What is printed about the file itself, kept apart so the file's bytes can be let go
// before the output is built.
struct FileFacts {
    std::string path;
    pe::Arch arch;
    std::uint64_t fileSize;
    std::vector<pe::SymbolSource> symbols; // the sources of names looked at
};

// "COFF symbols: 4063", "PDB: /b/zlib1.pdb (matched)", "PDB: C:\b\x.pdb: not found".
std::string symbolSourceText(const pe::SymbolSource& s)
{
    if (s.kind == pe::SymbolSource::Kind::Coff)
        return "COFF symbols: " + std::to_string(s.count) + (s.truncated ? " (the table runs past the file's end)" : "");
    std::string text = "PDB: " + printablePath(s.path);
    return s.used ? text + " (matched)" : text + ": " + printable(s.note);
}

// A hex text as a view shows it ("00001000", an import's ":0000304A") as its number; null when
// it holds none (a group row's empty offset, a thunk shown as "-").
Json hexNumber(std::string_view text)
{
    if (!text.empty() && text.front() == ':')
        text.remove_prefix(1);
    const auto value = pe::hexValue(text);
    return value ? Json(*value) : Json();
}

std::string dumpJson(const Json& value)
{
    // Names went through latin1ToUtf8; the path (the user's, not the file's) may still be
    // invalid UTF-8, which is replaced rather than thrown on.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes the JSON object element by element, so that a file with a huge listing never has a
// second, larger copy of it built in memory.
class JsonStream {
public:
    explicit JsonStream(std::ostream& out) : out_(out) {}

    void beginObject() { out_ << '{'; first_ = true; }
    void endObject() { out_ << "\n}\n"; }
    void member(const char* key, const Json& value)
    {
        key_(key);
        out_ << dumpJson(value);
    }
    void beginArray(const char* key)
    {
        key_(key);
        out_ << '[';
        firstElement_ = true;
    }
    void element(const Json& value)
    {
        out_ << (firstElement_ ? "\n    " : ",\n    ") << dumpJson(value);
        firstElement_ = false;
    }
    void endArray() { out_ << (firstElement_ ? "]" : "\n  ]"); }
    std::ostream& raw() { return out_; }

private:
    void key_(const char* key)
    {
        out_ << (first_ ? "\n  " : ",\n  ") << dumpJson(key) << ": ";
        first_ = false;
    }
    std::ostream& out_;
    bool first_ = true;
    bool firstElement_ = true;
};

void writeJson(const FileFacts& file, const FileReport& r, std::ostream& out)
{
    JsonStream js(out);
    js.beginObject();
    js.member("version", compare::kJsonVersion);
    js.member("path", file.path);
    js.member("arch", pe::archName(file.arch));
    js.member("fileSize", file.fileSize);
    js.member("cutShortBy", r.panel.cutShortBy());

    // Each summary value under its stable name: its number and the text the panel shows.
    Json summary = Json::object();
    forEachShownSummary(r.panel, [&](InfoValue v, const std::string&, const std::string& text) {
        summary[pe::infoKey(v)] = {{"value", hexNumber(text)}, {"text", text}};
    });
    js.member("summary", summary);

    js.beginArray("headerFields");
    for (const auto& f : r.headerFields)
        js.element({{"name", f.name},
                    {"level", f.level},
                    {"expanded", f.expanded},
                    {"offset", hexNumber(f.offset)},
                    {"dump", f.dump},
                    {"data", f.data}});
    js.endArray();

    js.beginArray("sections");
    for (const auto& s : r.sections) {
        nlohmann::ordered_json e{{"name", latin1ToUtf8(s.name)},
                                 {"virtualAddress", hexNumber(s.virtualAddress)},
                                 {"virtualSize", hexNumber(s.virtualSize)},
                                 {"pointerToRawData", hexNumber(s.pointerToRawData)},
                                 {"sizeOfRawData", hexNumber(s.sizeOfRawData)},
                                 {"characteristics", hexNumber(s.characteristics)},
                                 {"code", s.code}};
        if (!s.longName.empty())
            e["longName"] = latin1ToUtf8(s.longName);
        js.element(e);
    }
    js.endArray();

    // One DLL per element; its functions one per line inside it.
    js.beginArray("imports");
    const auto& rows = r.imports.rows;
    bool firstDll = true;
    for (std::size_t i = 0; i < rows.size();) {
        if (rows[i].level != 0) { // functions before any DLL row cannot occur; skip them
            ++i;
            continue;
        }
        std::ostream& o = js.raw();
        o << (firstDll ? "\n    " : ",\n    ") << "{\"dll\":" << dumpJson(latin1ToUtf8(rows[i].name))
          << ",\"functions\":[";
        bool firstFn = true;
        for (++i; i < rows.size() && rows[i].level != 0; ++i) {
            o << (firstFn ? "\n      " : ",\n      ")
              << dumpJson({{"name", latin1ToUtf8(rows[i].name)}, {"thunk", hexNumber(rows[i].thunk)}});
            firstFn = false;
        }
        o << (firstFn ? "]}" : "\n    ]}");
        firstDll = false;
    }
    js.raw() << (firstDll ? "]" : "\n  ]");

    js.beginArray("exports");
    for (const auto& e : r.exports.rows)
        js.element({{"ordinal", e.ordinal},
                    {"functionRva", e.functionRva},
                    {"nameRva", e.nameRva},
                    {"name", latin1ToUtf8(e.name)}});
    js.endArray();

    // Where names came from: the COFF symbol table, a program database (matched or not).
    js.beginArray("symbolSources");
    for (const pe::SymbolSource& src : file.symbols) {
        Json e{{"kind", src.kind == pe::SymbolSource::Kind::Coff ? "coff" : "pdb"}};
        if (src.kind == pe::SymbolSource::Kind::Coff) {
            e["count"] = src.count;
            e["truncated"] = src.truncated;
        } else {
            e["path"] = src.path;
            e["matched"] = src.used;
            e["note"] = latin1ToUtf8(src.note);
        }
        js.element(e);
    }
    js.endArray();
    js.endObject();
}

void pad(std::string& line, std::size_t width)
{
    if (line.size() < width)
        line.append(width - line.size(), ' ');
    else
        line.push_back(' ');
}

// Text collected in modest chunks, so a huge listing streams out instead of piling up.
class ChunkedOut {
public:
    explicit ChunkedOut(std::ostream& out) : out_(out) {}
    ~ChunkedOut() { flush(); }
    ChunkedOut(const ChunkedOut&) = delete;
    ChunkedOut& operator=(const ChunkedOut&) = delete;

    ChunkedOut& operator+=(std::string_view text)
    {
        buf_ += text;
        if (buf_.size() >= kChunk)
            flush();
        return *this;
    }
    void flush()
    {
        out_ << buf_;
        buf_.clear();
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    std::ostream& out_;
    std::string buf_;
};

void writeText(const FileFacts& file, const FileReport& r, std::ostream& out)
{
    ChunkedOut s(out);
    s += "File: " + printablePath(file.path) + '\n';
    s += "Architecture: ";
    s += std::string_view(pe::archName(file.arch));
    s += "\nFile size: " + std::to_string(file.fileSize) + " bytes\n";

    s += "\nSummary\n";
    forEachShownSummary(r.panel, [&](InfoValue, const std::string& k, const std::string& v) {
        std::string line = "  " + k + ':';
        pad(line, 18);
        s += line + v + '\n';
    });
    if (r.panel.cutShortBy() != 0)
        s += "  " + pe::cutShortText(r.panel.cutShortBy()) + '\n';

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

    // Names longer than 8 bytes (stored as "/N") in a last column, when the file has any.
    const bool longNames = std::any_of(r.sections.begin(), r.sections.end(),
                                       [](const pe::SectionRow& sec) { return !sec.longName.empty(); });
    s += std::string("\nSections\n  Name      VA        VSize     Offset    PhysSize  Flag      Code") +
         (longNames ? "  Long name\n" : "\n");
    for (const auto& sec : r.sections) {
        std::string line = "  " + printable(sec.name);
        std::size_t column = 12;
        for (const std::string* cell : {&sec.virtualAddress, &sec.virtualSize,
                                        &sec.pointerToRawData, &sec.sizeOfRawData,
                                        &sec.characteristics}) {
            pad(line, column);
            line += *cell;
            column += 10;
        }
        pad(line, column);
        line += sec.code ? "yes" : "no";
        if (!sec.longName.empty()) {
            pad(line, column + 6);
            line += printable(sec.longName);
        }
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
    for (const auto& e : r.exports.rows) {
        std::string line = "  " + pe::ordinalText(e);
        pad(line, 11);
        line += pe::functionRvaText(e);
        pad(line, 25);
        line += pe::nameRvaText(e);
        pad(line, 35);
        line += printable(e.name);
        s += line + '\n';
    }
    if (r.exports.truncated)
        s += "  (listing cut short: the export table runs on past what the file can hold)\n";
    if (!file.symbols.empty()) {
        s += "\nSymbols\n";
        for (const pe::SymbolSource& src : file.symbols)
            s += "  " + symbolSourceText(src) + '\n';
    }
}

} // namespace

int runInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err, const std::string& pdb)
{
    // The window shows nothing for an empty file; a script needs to hear why it failed.
    auto loaded = loadOrReport(path, err, pdb);
    if (!loaded)
        return kExitError;
    const FileReport report = pe::describeFile(*loaded);
    const FileFacts facts{loaded->path, loaded->arch, loaded->fileSize(),
                          loaded->symbols ? loaded->symbols->sources() : std::vector<pe::SymbolSource>{}};
    loaded.reset(); // every text is made: the bytes are no longer needed
    if (json)
        writeJson(facts, report, out);
    else
        writeText(facts, report, out);
    out.flush();
    return out ? kExitSame : kExitError;
}

} // namespace twinscope::cli
