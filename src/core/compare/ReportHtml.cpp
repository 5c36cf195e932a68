#include "core/compare/ReportHtml.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "core/compare/FileVerdicts.h"
#include "core/compare/JsonWriter.h"
#include "core/compare/SpoolFile.h"
#include "core/hexdump/ColourPalette.h"
#include "core/pe/HexText.h"

namespace twinscope::compare {

namespace {

// Self-contained: fonts the system has, no script, nothing fetched. A block off screen is not
// laid out until it scrolls near (content-visibility), so that the first screen of a page of
// many thousand blocks shows as soon as a short page's would. Printed, every block is laid
// out, a row is never cut between two pages, a block is kept on one page when it fits, a
// block's title stays with its first rows, the column heads repeat on each page, and the
// highlight colour is printed as shown.
constexpr const char* kStyle = R"(
:root { --hl: HIGHLIGHT; --hl-text: HIGHLIGHT_TEXT; --rule: #b8b8b8; --soft: #f3f3f3; }
* { box-sizing: border-box; }
html { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { margin: 16px 20px; color: #000; background: #fff;
       font: 13px/1.35 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
h1 { font-size: 18px; margin: 0 0 4px; }
h2 { font-size: 15px; margin: 18px 0 6px; }
h3 { font-size: 13px; margin: 0 0 4px; }
code, .b table, table.sections td, table.summary td, .path {
  font-family: "Liberation Mono", "DejaVu Sans Mono", "Courier New", monospace; }
code { font-size: inherit; }
.note { color: #444; margin: 2px 0; }
.b td .c { color: #5a6b7d; }
.files { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 12px 28px; }
.file h2 { margin-top: 10px; }
.path { overflow-wrap: anywhere; margin: 0 0 6px; }
table { border-collapse: collapse; }
table.summary th { text-align: left; font-weight: normal; padding: 1px 14px 1px 0; }
table.summary td { padding: 1px 0; }
table.summary td.differs { color: #d00000; font-weight: bold; }
table.sections { margin-top: 8px; }
table.sections th, table.sections td, .ix th, .ix td { border: 1px solid var(--rule);
  padding: 1px 6px; text-align: left; vertical-align: top; }
table.sections th, table.sections td { white-space: pre; }
table.sections th, .ix th { background: var(--soft); font-weight: normal; }
table.sections td.differs { background: var(--hl); color: var(--hl-text); }
.legend span { padding: 0 4px; }
.legend .hl { background: var(--hl); color: var(--hl-text); }
.legend .red { color: #d00000; font-weight: bold; }
.ix { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 10px 28px; margin: 8px 0 4px; }
.ix caption { text-align: left; font-weight: bold; padding: 0 0 3px; }
.ix td { overflow-wrap: anywhere; }
.ix td.n { text-align: right; }
.b { margin: 16px 0 0; content-visibility: auto; contain-intrinsic-size: auto 130px; }
.b table { font-size: 12px; width: 100%; table-layout: fixed; }
.b th, .b td { padding: 0 6px; text-align: left; vertical-align: top; white-space: pre-wrap;
  overflow-wrap: anywhere; }
.b th + th, .b td + td { border-left: 1px solid #888; }
.b thead th { background: var(--soft); border-bottom: 1px solid var(--rule); font-weight: normal;
  font-style: italic; color: #333; }
.b thead th::first-line { font-weight: bold; font-style: normal; color: #000; }
.b thead th::after { display: block; font-style: normal; color: #000; content: "HEADS1"; }
.b thead th + th::after { content: "HEADS2"; }
.b .e th::after { content: none; }
.b td.h { background: var(--hl); color: var(--hl-text); }
.b td.n { font: italic 13px/1.35 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; color: #444; }
.end { margin-top: 20px; border-top: 1px solid var(--rule); padding-top: 6px; }
@media print {
  @page { size: A4 landscape; margin: 10mm; }
  body { margin: 0; font-size: 9pt; }
  .b { content-visibility: visible; break-inside: avoid; page-break-inside: avoid; }
  .b table { font-size: 7.5pt; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  thead { display: table-header-group; }
  h1, h2, h3 { break-after: avoid; page-break-after: avoid; }
  .files { break-after: page; page-break-after: always; }
}
)";

// The colour (0x00BBGGRR) as CSS writes it.
std::string cssColour(std::uint32_t colour)
{
    const std::uint32_t rgb = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    return "#" + pe::hexUpper(rgb, 6);
}

std::string replaced(std::string text, std::string_view what, const std::string& with)
{
    const std::size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

std::string escaped(std::string_view text)
{
    std::string out;
    appendHtmlEscaped(out, text);
    return out;
}

// Blocks are spooled in pieces of about this size.
constexpr std::size_t kSpoolChunk = std::size_t{1} << 16;

const char* const kSectionHeads[6] = {"Name", "VA", "VSize", "Offset", "PhysSize", "Flag"};

void appendFile(std::string& out, const ReportFile& f, const char* which)
{
    out += "<section class=\"file\">\n<h2>";
    out += which;
    out += ": ";
    appendHtmlEscaped(out, f.fileName);
    out += "</h2>\n<p class=\"path\">";
    appendHtmlEscaped(out, f.path);
    out += "</p>\n<table class=\"summary\">\n<tr><th>Architecture</th><td>";
    out += pe::archName(f.arch);
    out += "</td></tr>\n";
    for (const ReportSummaryValue& v : f.summary) {
        out += "<tr><th>";
        appendHtmlEscaped(out, v.caption);
        out += v.differs ? "</th><td class=\"differs\">" : "</th><td>";
        appendHtmlEscaped(out, v.text);
        out += "</td></tr>\n";
    }
    out += "</table>\n<table class=\"sections\">\n<thead><tr>";
    for (const char* h : kSectionHeads) {
        out += "<th>";
        out += h;
        out += "</th>";
    }
    out += "<th>Code</th></tr></thead>\n<tbody>\n";
    for (std::size_t r = 0; r < f.sections.size(); ++r) {
        const pe::SectionRow& s = f.sections[r];
        const std::string* cells[6] = {&s.name,          &s.virtualAddress,
                                       &s.virtualSize,   &s.pointerToRawData,
                                       &s.sizeOfRawData, &s.characteristics};
        out += "<tr>";
        for (std::size_t c = 0; c < 6; ++c) {
            const bool differs = r < f.sectionMarks.size() && f.sectionMarks[r][c];
            out += differs ? "<td class=\"differs\">" : "<td>";
            appendHtmlEscaped(out, *cells[c]);
            out += "</td>";
        }
        out += s.code ? "<td>yes</td>" : "<td>no</td>";
        out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n";
}

// A listing row's columns, as the text report lines them up: the address, two spaces, the
// bytes in a column of 22 (longer ones pushed the instruction along) and the instruction.
constexpr std::size_t kBytesColumn = 22;

// One side of a listing row: one cell, the differing rows on the highlight colour, a blank or
// missing row an empty cell.
void appendCell(std::string& out, const ReportRow* row, pe::Arch arch)
{
    if (row == nullptr || row->blank) {
        out += "<td></td>";
        return;
    }
    out += row->highlight ? "<td class=\"h\">" : "<td>";
    out += fullAddressText(arch, row->va);
    out += "  ";
    appendHtmlEscaped(out, row->bytes);
    out.append(row->bytes.size() < kBytesColumn ? kBytesColumn - row->bytes.size() : 1, ' ');
    appendHtmlEscaped(out, row->text);
    if (!row->comment.empty()) {
        out += "<span class=\"c\"> ; ";
        appendHtmlEscaped(out, row->comment);
        out += "</span>";
    }
    out += "</td>";
}

// The column heads above one side's rows, lined up with them.
std::string columnHeads(pe::Arch arch)
{
    std::string heads = "Address";
    heads.append(fullAddressText(arch, 0).size() + 2 - heads.size(), ' ');
    heads += "Bytes";
    heads.append(kBytesColumn - 5, ' ');
    return heads + "Instruction";
}

// What kind of thing a meaning names, for counting: the meaning without what tells one such
// thing from another ("section .text at RVA 00001029" counts as "section .text", "import
// thunk KERNEL32.dll!ExitProcess" as "import thunk"); a header field stays itself.
std::string meaningKind(std::string_view meaning)
{
    static constexpr std::string_view kNamed[] = {"import thunk ",
                                                  "hint/name of ",
                                                  "DLL name ",
                                                  "import descriptor ",
                                                  "export name pointer of ",
                                                  "export address of ",
                                                  "export ordinal of ",
                                                  "export name ",
                                                  "debug data of ",
                                                  "debug directory entry "};
    for (std::string_view prefix : kNamed)
        if (meaning.substr(0, prefix.size()) == prefix)
            return std::string(prefix.substr(0, prefix.size() - 1));
    // A named place counts as its name: "function str_rep+0x1C in section .text at RVA
    // 0000101C" as "function str_rep".
    for (std::string_view prefix : {std::string_view("function "), std::string_view("data ")})
        if (meaning.substr(0, prefix.size()) == prefix) {
            const std::size_t in = meaning.rfind(" in section ");
            if (in != std::string_view::npos) {
                std::string_view named = meaning.substr(0, in);
                const std::size_t plus = named.rfind("+0x");
                return std::string(plus != std::string_view::npos ? named.substr(0, plus) : named);
            }
        }
    constexpr std::string_view kAt = " at RVA ";
    const std::size_t at = meaning.rfind(kAt);
    if (at != std::string_view::npos && meaning.size() - at - kAt.size() == 8)
        return std::string(meaning.substr(0, at));
    return std::string(meaning);
}

// The same key for both sides when they agree, both otherwise.
std::string pairKey(const std::string& first, const std::string& second)
{
    return first == second ? first : first + " / " + second;
}

void appendLink(std::string& out, std::uint64_t index, const char* text = nullptr)
{
    const std::string number = std::to_string(index);
    out += "<a href=\"#d" + number + "\">" + (text ? text + number : number) + "</a>";
}

} // namespace

void appendHtmlEscaped(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t c = decodeUtf8(text, at);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // A control character is never sent to the page: it would be invisible, or end a
            // line where the row has none.
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                appendUtf8(out, c);
            }
        }
    }
}

namespace {

// Hands what was spooled to the sink; false when it could not all be read back.
bool copySpoolTo(const SpoolFile& spool, ReportSink& sink)
{
    std::string buffer(std::size_t{1} << 18, '\0');
    for (std::uint64_t at = 0; at < spool.size();) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), spool.size() - at));
        if (!spool.readAt(at, n, buffer.data()))
            return false;
        sink.write(std::string_view(buffer.data(), n));
        at += n;
    }
    return true;
}

} // namespace

// The differences counted by one key (the sections they are in, or what their bytes are),
// with links to the first few of each and to the last. Past kMostKeys keys the rest count
// together, so that the index stays small whatever the files hold.
struct HtmlReport::Tally {
    static constexpr std::size_t kMostKeys = 100;
    static constexpr std::size_t kLinks = 8;
    struct Entry {
        std::string key;
        std::uint64_t count = 0;
        std::uint64_t first[kLinks] = {};
        std::uint64_t last = 0;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> where;
    Entry rest{"others", 0, {}, 0};

    void add(std::string key, std::uint64_t index)
    {
        Entry* entry = &rest;
        if (const auto found = where.find(key); found != where.end()) {
            entry = &entries[found->second];
        } else if (entries.size() < kMostKeys) {
            where.emplace(key, entries.size());
            entry = &entries.emplace_back();
            entry->key = std::move(key);
        }
        if (entry->count < kLinks)
            entry->first[entry->count] = index;
        ++entry->count;
        entry->last = index;
    }

    void append(std::string& out, const char* caption, const char* column) const
    {
        out += "<table><caption>";
        out += caption;
        out += "</caption>\n<thead><tr><th>";
        out += column;
        out += "</th><th>Count</th><th>Differences</th></tr></thead>\n<tbody>\n";
        const auto row = [&out](const Entry& e) {
            out += "<tr><td>";
            appendHtmlEscaped(out, e.key);
            out += "</td><td class=\"n\">" + std::to_string(e.count) + "</td><td>";
            for (std::uint64_t i = 0; i < std::min<std::uint64_t>(e.count, kLinks); ++i) {
                out += i == 0 ? "" : " ";
                appendLink(out, e.first[i]);
            }
            if (e.count > kLinks) {
                out += e.count > kLinks + 1 ? " &hellip; " : " ";
                appendLink(out, e.last);
            }
            out += "</td></tr>\n";
        };
        for (const Entry& e : entries)
            row(e);
        if (rest.count != 0)
            row(rest);
        out += "</tbody>\n</table>\n";
    }
};

// A block with rows: where they stand on each side, so that a later block whose difference
// they hold can point at them.
struct HtmlReport::Listed {
    static constexpr std::size_t kKept = 8;
    std::uint64_t index = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows[2]; // file offsets, from and to

    bool holds(const ReportBlock& b) const
    {
        for (int k = 0; k < 2; ++k) {
            const std::uint64_t at = b.sides[k].difference;
            if (std::none_of(rows[k].begin(), rows[k].end(),
                             [at](const auto& r) { return at >= r.first && at < r.second; }))
                return false;
        }
        return true;
    }
};

HtmlReport::HtmlReport(ReportSink& sink, std::uint32_t highlightColour)
    : sink_(sink), highlight_(highlightColour), bySection_(std::make_unique<Tally>()),
      byMeaning_(std::make_unique<Tally>())
{
}

HtmlReport::~HtmlReport() = default;

void HtmlReport::flushToSink()
{
    sink_.write(text_);
    text_.clear();
}

void HtmlReport::flush()
{
    if (spool_ && !spool_->append(text_)) {
        // The temporary file is full: what it holds goes to the sink now, and the rest of the
        // blocks after it, the index last.
        if (!copySpoolTo(*spool_, sink_))
            sink_.write("<p class=\"note\">Some differences are missing here: the temporary file "
                        "that held them could not be read back.</p>\n");
        spool_.reset();
    }
    if (!spool_)
        flushToSink();
    text_.clear();
}

void HtmlReport::head(const ReportHead& h)
{
    for (int k = 0; k < 2; ++k) {
        arch_[k] = h.files[k].arch;
        names_[k] = escaped(h.files[k].fileName);
    }
    spool_ = SpoolFile::open();
    std::string& o = text_;
    o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"generator\" content=\"Twinscope " TWINSCOPE_VERSION
         "\">\n<title>Differences: ";
    o += names_[0] + " | " + names_[1];
    o += "</title>\n<style>";
    std::string style = kStyle;
    for (const auto& [mark, value] :
         {std::pair<const char*, std::string>{"HIGHLIGHT_TEXT",
                                              cssColour(hexdump::markTextColour(highlight_))},
          {"HIGHLIGHT", cssColour(highlight_)},
          {"HEADS1", columnHeads(arch_[0])},
          {"HEADS2", columnHeads(arch_[1])}})
        style = replaced(std::move(style), mark, value);
    o += style;
    o += "</style>\n</head>\n<body>\n<h1>Differences of " + names_[0] + " and " + names_[1] +
         "</h1>\n";
    o += "<p class=\"note\">Compared from <code>" + offsetText(h.start1) +
         "</code> in the first file and <code>" + offsetText(h.start2) + "</code> in the second, " +
         std::to_string(h.size) + " byte pairs at most";
    o += h.headerExcluded ? "; the bytes before the first section left out" : "";
    o += h.noiseIgnored ? "; differences in build noise passed over" : "";
    o += ".</p>\n";
    if (h.lengthDifference) {
        std::string longer = lengthDifferenceText(*h.lengthDifference);
        longer[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(longer[0])));
        o += "<p class=\"note\">" + escaped(longer);
        o += h.lengthMeaning.empty() ? "" : " (" + escaped(h.lengthMeaning) + ")";
        o += ".</p>\n";
    }
    o += "<p class=\"note legend\"><span class=\"red\">Red</span> summary values and "
         "<span class=\"hl\">highlighted</span> cells and rows differ from the other file.</p>\n";
    o += "<div class=\"files\">\n";
    appendFile(o, h.files[0], "First file");
    appendFile(o, h.files[1], "Second file");
    o += "</div>\n";
    if (!spool_)
        o +=
            "<p class=\"note\"><a href=\"#i\">The index of the differences</a> follows them.</p>\n";
    flushToSink();
}

void HtmlReport::appendRowless(std::string& o, const ReportBlock& b)
{
    o += "<tr><td colspan=\"2\" class=\"n\">Its rows are listed under ";
    const auto earlier = std::find_if(listed_.rbegin(), listed_.rend(),
                                      [&b](const Listed& l) { return l.holds(b); });
    if (earlier != listed_.rend())
        appendLink(o, earlier->index, "Difference ");
    else
        o += "an earlier difference";
    o += ".</td></tr>\n";
}

void HtmlReport::block(const ReportBlock& b)
{
    const ReportSide& one = b.sides[0];
    const ReportSide& two = b.sides[1];
    bySection_->add(pairKey(one.label, two.label), b.index);
    byMeaning_->add(pairKey(meaningKind(one.meaning), meaningKind(two.meaning)), b.index);

    std::string& o = text_;
    const std::string index = std::to_string(b.index);
    // Each side's head: its label on the first line, the meaning of its differing byte on the
    // second; the style adds the column heads below them.
    const std::size_t rows = std::max(one.rows.size(), two.rows.size());
    o += "<section class=\"b\" id=\"d" + index + "\"><h3>Difference " + index + " at " +
         offsetText(one.difference) + " / " + offsetText(two.difference) + "</h3>\n" +
         (rows == 0 ? "<table class=\"e\">" : "<table>") + "\n<thead><tr><th>" + names_[0] + " [" +
         escaped(one.label) + "]\n" + escaped(one.meaning) + "</th><th>" + names_[1] + " [" +
         escaped(two.label) + "]\n" + escaped(two.meaning) + "</th></tr></thead>\n<tbody>\n";
    if (rows == 0) {
        ++rowless_;
        appendRowless(o, b);
    } else {
        for (std::size_t i = 0; i < rows; ++i) {
            o += "<tr>";
            appendCell(o, i < one.rows.size() ? &one.rows[i] : nullptr, arch_[0]);
            appendCell(o, i < two.rows.size() ? &two.rows[i] : nullptr, arch_[1]);
            o += "</tr>\n";
        }
        if (listed_.size() == Listed::kKept)
            listed_.erase(listed_.begin());
        Listed& l = listed_.emplace_back();
        l.index = b.index;
        for (int k = 0; k < 2; ++k)
            for (const ReportRow& r : b.sides[k].rows)
                if (!r.blank)
                    l.rows[k].emplace_back(r.offset,
                                           r.offset + std::max<std::size_t>(r.bytes.size() / 2, 1));
    }
    o += "</tbody>\n</table>\n</section>\n";
    if (o.size() >= kSpoolChunk)
        flush();
}

void HtmlReport::tail(const ReportTail& t)
{
    flush();
    std::string end = std::to_string(t.blocks) + (t.blocks == 1 ? " difference" : " differences");
    if (t.headerSkipped)
        end += t.skippedBytesDiffer
                   ? "; the bytes before the first section, left out, differ too"
                   : "; the bytes before the first section, left out, are the same";
    if (t.noiseHidden != 0)
        end += "; " + std::to_string(t.noiseHidden) +
               (t.noiseHidden == 1 ? " difference in build noise hidden"
                                   : " differences in build noise hidden");
    end += ".";

    std::string& o = text_;
    o += "<h2 id=\"i\">Differences</h2>\n<p class=\"note\">" + end;
    if (rowless_ != 0)
        o += " " + std::to_string(rowless_) +
             (rowless_ == 1
                  ? " of them has no rows of its own: its rows are listed under an earlier "
                    "difference."
                  : " of them have no rows of their own: they are listed under earlier "
                    "differences.");
    o += "</p>\n";
    if (t.blocks != 0) {
        o += "<div class=\"ix\">\n";
        bySection_->append(o, "By section", "Section");
        byMeaning_->append(o, "By what the bytes are", "The differing byte");
        o += "</div>\n";
    }
    // Without a temporary file, the blocks are on the page already and the index follows them.
    if (spool_) {
        flushToSink();
        if (!copySpoolTo(*spool_, sink_))
            sink_.write("<p class=\"note\">Some differences are missing here: the temporary file "
                        "that held them could not be read back.</p>\n");
        spool_.reset();
    }
    o += "<p class=\"note end\">" + end + "</p>\n</body>\n</html>\n";
    flushToSink();
}

} // namespace twinscope::compare
