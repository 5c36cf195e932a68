#include "core/compare/ReportHtml.h"

#include <algorithm>

#include "core/compare/JsonWriter.h"
#include "core/hexdump/ColourPalette.h"
#include "core/pe/HexText.h"

namespace twinscope::compare {

namespace {

// Self-contained: fonts the system has, no script, nothing fetched. Printed, a row is never
// cut between two pages, a block's title stays with its first rows, the column heads repeat
// on each page, and the highlight colour is printed as shown.
constexpr const char* kStyle = R"(
:root { --hl: HIGHLIGHT; --hl-text: HIGHLIGHT_TEXT; --rule: #b8b8b8; --soft: #f3f3f3; }
* { box-sizing: border-box; }
html { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { margin: 16px 20px; color: #000; background: #fff;
       font: 13px/1.35 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
h1 { font-size: 18px; margin: 0 0 4px; }
h2 { font-size: 15px; margin: 18px 0 6px; }
h3 { font-size: 13px; margin: 0 0 4px; }
.mono, table.listing, table.sections td, table.summary td, .path {
  font-family: "Liberation Mono", "DejaVu Sans Mono", "Courier New", monospace; }
.note { color: #444; margin: 2px 0; }
.files { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 12px 28px; }
.file h2 { margin-top: 10px; }
.path { overflow-wrap: anywhere; margin: 0 0 6px; }
table { border-collapse: collapse; }
table.summary th { text-align: left; font-weight: normal; padding: 1px 14px 1px 0; }
table.summary td { padding: 1px 0; }
table.summary td.differs { color: #d00000; font-weight: bold; }
table.sections { margin-top: 8px; }
table.sections th, table.sections td { border: 1px solid var(--rule); padding: 1px 6px; text-align: left;
  white-space: pre; }
table.sections th { background: var(--soft); font-weight: normal; }
table.sections td.differs { background: var(--hl); color: var(--hl-text); }
.legend span { padding: 0 4px; }
.legend .hl { background: var(--hl); color: var(--hl-text); }
.legend .red { color: #d00000; font-weight: bold; }
.block { margin: 20px 0 0; }
table.listing { font-size: 12px; width: 100%; table-layout: fixed; }
table.listing col.a { width: calc(10ch + 12px); }
table.listing col.a64 { width: calc(18ch + 12px); }
table.listing col.b { width: calc(22ch + 12px); }
table.listing col.gap { width: 14px; }
table.listing th, table.listing td { padding: 0 6px; text-align: left; vertical-align: top; }
table.listing td { white-space: pre-wrap; overflow-wrap: anywhere; }
table.listing thead th { font-weight: normal; background: var(--soft); border-bottom: 1px solid var(--rule); }
table.listing thead tr.where th { font-weight: bold; }
table.listing thead tr.meaning th { font-style: italic; color: #333; }
table.listing td.hl { background: var(--hl); color: var(--hl-text); }
table.listing .gap { width: 14px; padding: 0; border-left: 1px solid #888; background: #fff; }
.end { margin-top: 20px; border-top: 1px solid var(--rule); padding-top: 6px; }
@media print {
  @page { size: A4 landscape; margin: 10mm; }
  body { margin: 0; font-size: 9pt; }
  table.listing { font-size: 7.5pt; }
  tr { break-inside: avoid; page-break-inside: avoid; }
  thead { display: table-header-group; }
  h1, h2, h3 { break-after: avoid; page-break-after: avoid; }
  .files { break-after: page; page-break-after: always; }
  .block { break-inside: auto; }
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

// One side's three cells of a listing row; a side whose rows ended shows empty cells.
void appendCells(std::string& out, const ReportRow* row, pe::Arch arch)
{
    if (row == nullptr || row->blank) {
        out += "<td></td><td></td><td class=\"t\"></td>";
        return;
    }
    const char* open = row->highlight ? "<td class=\"hl\">" : "<td>";
    out += open;
    out += fullAddressText(arch, row->va);
    out += "</td>";
    out += open;
    appendHtmlEscaped(out, row->bytes);
    out += "</td>";
    out += row->highlight ? "<td class=\"hl t\">" : "<td class=\"t\">";
    appendHtmlEscaped(out, row->text);
    out += "</td>";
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

void HtmlReport::flush()
{
    sink_.write(text_);
    text_.clear();
}

void HtmlReport::head(const ReportHead& h)
{
    for (int k = 0; k < 2; ++k) {
        arch_[k] = h.files[k].arch;
        names_[k] = escaped(h.files[k].fileName);
    }
    // Every block's columns are as wide as the others', so that the two halves line up from
    // one block to the next.
    const auto half = [](pe::Arch arch) {
        return std::string(arch == pe::Arch::Pe32 ? "<col class=\"a\">" : "<col class=\"a a64\">") +
               "<col class=\"b\"><col class=\"t\">";
    };
    columns_ =
        "<colgroup>" + half(arch_[0]) + "<col class=\"gap\">" + half(arch_[1]) + "</colgroup>\n";
    std::string& o = text_;
    o += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<meta name=\"generator\" content=\"Twinscope " TWINSCOPE_VERSION
         "\">\n<title>Differences: ";
    o += names_[0] + " | " + names_[1];
    o += "</title>\n<style>";
    o +=
        replaced(replaced(kStyle, "HIGHLIGHT_TEXT", cssColour(hexdump::markTextColour(highlight_))),
                 "HIGHLIGHT", cssColour(highlight_));
    o += "</style>\n</head>\n<body>\n<h1>Differences of " + names_[0] + " and " + names_[1] +
         "</h1>\n";
    o += "<p class=\"note\">Compared from <span class=\"mono\">" + pe::hexUpper(h.start1, 8) +
         "</span> in the first file and <span class=\"mono\">" + pe::hexUpper(h.start2, 8) +
         "</span> in the second, " + std::to_string(h.size) + " byte pairs at most";
    o += h.headerExcluded ? "; the bytes before the first section left out" : "";
    o += h.noiseIgnored ? "; differences in build noise passed over" : "";
    o += ".</p>\n<p class=\"note legend\"><span class=\"red\">Red</span> summary values and "
         "<span class=\"hl\">highlighted</span> cells and rows differ from the other file.</p>\n";
    o += "<div class=\"files\">\n";
    appendFile(o, h.files[0], "First file");
    appendFile(o, h.files[1], "Second file");
    o += "</div>\n<h2>Differences</h2>\n";
    flush();
}

void HtmlReport::block(const ReportBlock& b)
{
    std::string& o = text_;
    const ReportSide& one = b.sides[0];
    const ReportSide& two = b.sides[1];
    o += "<section class=\"block\" id=\"d" + std::to_string(b.index) + "\">\n<h3>Difference " +
         std::to_string(b.index) + " at <span class=\"mono\">" + pe::hexUpper(one.difference, 8) +
         "</span> / <span class=\"mono\">" + pe::hexUpper(two.difference, 8) + "</span></h3>\n";
    o += "<table class=\"listing\">\n" + columns_ +
         "<thead>\n<tr class=\"where\"><th colspan=\"3\">" + names_[0] + " [" + escaped(one.label) +
         "]</th><th class=\"gap\"></th><th colspan=\"3\">" + names_[1] + " [" + escaped(two.label) +
         "]</th></tr>\n";
    o += "<tr class=\"meaning\"><th colspan=\"3\">" + escaped(one.meaning) +
         "</th><th class=\"gap\"></th><th colspan=\"3\">" + escaped(two.meaning) + "</th></tr>\n";
    o += "<tr><th>Address</th><th>Bytes</th><th>Instruction</th><th class=\"gap\"></th>"
         "<th>Address</th><th>Bytes</th><th>Instruction</th></tr>\n</thead>\n<tbody>\n";
    const std::size_t rows = std::max(one.rows.size(), two.rows.size());
    for (std::size_t i = 0; i < rows; ++i) {
        o += "<tr>";
        appendCells(o, i < one.rows.size() ? &one.rows[i] : nullptr, arch_[0]);
        o += "<td class=\"gap\"></td>";
        appendCells(o, i < two.rows.size() ? &two.rows[i] : nullptr, arch_[1]);
        o += "</tr>\n";
    }
    o += "</tbody>\n</table>\n</section>\n";
    flush();
}

void HtmlReport::tail(const ReportTail& t)
{
    std::string& o = text_;
    o += "<p class=\"note end\">" + std::to_string(t.blocks) +
         (t.blocks == 1 ? " difference" : " differences");
    if (t.headerSkipped)
        o += t.skippedBytesDiffer ? "; the bytes before the first section, left out, differ too"
                                  : "; the bytes before the first section, left out, are the same";
    if (t.noiseHidden != 0)
        o += "; " + std::to_string(t.noiseHidden) +
             (t.noiseHidden == 1 ? " difference in build noise hidden"
                                 : " differences in build noise hidden");
    o += ".</p>\n</body>\n</html>\n";
    flush();
}

} // namespace twinscope::compare
