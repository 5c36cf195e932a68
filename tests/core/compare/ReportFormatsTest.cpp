#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/compare/CompareSession.h"
#include "core/compare/JsonWriter.h"
#include "core/compare/ReportDocument.h"
#include "core/compare/ReportHtml.h"
#include "core/compare/ReportJson.h"
#include "core/compare/ReportText.h"
#include "core/pe/NameText.h"
#include "core/pe/NoiseRanges.h"
#include "support/CodePair.h"
#include "support/FileData.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using compare::CompareSession;
using compare::ReportFormat;

namespace {

std::string jsonQuoted(std::string_view text)
{
    std::string out;
    compare::JsonWriter::appendQuoted(out, text);
    return out;
}

std::string htmlEscaped(std::string_view text)
{
    std::string out;
    compare::appendHtmlEscaped(out, text);
    return out;
}

// Keeps what a structured report is handed, to hold it against the window's steps.
struct Collected : compare::ReportWriter {
    std::vector<compare::ReportHead> heads;
    std::vector<compare::ReportBlock> blocks;
    std::vector<compare::ReportTail> tails;
    void head(const compare::ReportHead& h) override { heads.push_back(h); }
    void block(const compare::ReportBlock& b) override { blocks.push_back(b); }
    void tail(const compare::ReportTail& t) override { tails.push_back(t); }
};

// Three differences, each far enough from the next for a step of its own; the last one close
// to the end of the file, where the listing is short and ends the pass.
Bytes spread(bool pe64, std::vector<Patch> more = {})
{
    more.push_back({0x281, {0xCC}});
    more.push_back({0x281 + 0x180, {0xCC}});
    Bytes b = codeFile(pe64, 0xA00, more);
    b[b.size() - 5] ^= 0xFF;
    return b;
}

// A report saved by a session in `format`, with its outcome and text.
struct Saved {
    compare::SaveOutcome outcome;
    std::string text;
};

Saved save(const Bytes& a, const Bytes& b, ReportFormat format,
           std::uint64_t maxBlocks = compare::kReportMaxBlocks)
{
    TempDir dir;
    CompareSession s;
    s.setImage(0, sharedImage(a, "/builds/old/app.exe"));
    s.setImage(1, sharedImage(b, "/builds/new/app.exe"));
    const std::string path = dir.path() + "/report";
    Saved out{s.saveDifferences(path, maxBlocks, true, false, format), ""};
    out.text = readText(path);
    return out;
}

} // namespace

// Strings from files and paths: every one a valid JSON string, whatever its bytes.
TEST(ReportJsonWriter, EscapesPerRfc8259AndNeverPassesBadUtf8)
{
    const std::string kBad = "\xEF\xBF\xBD"; // U+FFFD
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other C0 controls and DEL", std::string("\x00\x01\x1F\x7F", 4),
         R"("\u0000\u0001\u001f\u007f")"},
        {"C1 controls of a Latin-1 name", pe::latin1ToUtf8("\x85\x9F"), R"("\u0085\u009f")"},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"valid UTF-8 kept", "d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80",
         "\"d\xC3\xA9j\xC3\xA0 \xF0\x9F\x98\x80\""},
        {"a Latin-1 byte as such", "caf\xE9", "\"caf" + kBad + "\""},
        {"a cut-off sequence at the end", "ab\xE2\x82", "\"ab" + kBad + kBad + "\""},
        {"an overlong slash", "\xC0\xAF", "\"" + kBad + kBad + "\""},
        {"a surrogate", "\xED\xA0\x80", "\"" + kBad + kBad + kBad + "\""},
        {"markup stays text", "<script>alert(1)</script>", R"("<script>alert(1)</script>")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jsonQuoted(c.in), c.out);
    }
}

TEST(ReportJsonWriter, LaysOutContainersOnLinesAndInlinedOnesOnOne)
{
    std::string text;
    compare::JsonWriter j(text);
    j.beginObject();
    j.member("a", std::uint64_t{1});
    j.key("empty");
    j.beginArray();
    j.endArray();
    j.key("rows");
    j.beginArray();
    for (int k = 0; k < 2; ++k) {
        j.beginObject(true);
        j.member("x", k == 0);
        j.key("list");
        j.beginArray();
        j.value("p");
        j.value("q");
        j.endArray();
        j.endObject();
    }
    j.endArray();
    j.endObject();
    j.finish();
    EXPECT_EQ(text, "{\n"
                    "  \"a\": 1,\n"
                    "  \"empty\": [],\n"
                    "  \"rows\": [\n"
                    "    {\"x\":true,\"list\":[\"p\",\"q\"]},\n"
                    "    {\"x\":false,\"list\":[\"p\",\"q\"]}\n"
                    "  ]\n"
                    "}\n");
}

TEST(ReportHtml, EscapesMarkupAndShowsControlCharacters)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
        {std::string("\x01\n\x7F", 3) + pe::latin1ToUtf8("\x85"), "\\x01\\x0A\\x7F\\x85"},
        {"d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(htmlEscaped(c.in), c.out) << c.in;
}

// A block is a difference as a "Next different" step shows it: the structured walk stops
// where the window's steps stop, with their rows, over the same extent, header skip and noise.
TEST(ReportDocument, BlocksAreTheWindowsSteps)
{
    Bytes noisy = spread(false);
    put32(noisy, 0x40 + 8, 0x5EEDBEEF); // file header TimeDateStamp: build noise
    const struct {
        const char* what;
        bool pe64;
        Bytes second;
        bool excludeHeader, ignoreNoise;
    } cases[] = {
        {"PE32, three differences, the last near the end", false, spread(false), true, false},
        {"PE32+, catch-up rows", true, spread(true, {{0x700, {0x90}}, {0x900, {0x48, 0x90}}}), true,
         false},
        {"header compared", false, noisy, false, false},
        {"header skipped", false, noisy, true, false},
        {"noise passed over", false, noisy, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CompareSession s;
        s.setImage(0, sharedImage(codeFile(c.pe64, 0xA00, {}), "a.exe"));
        s.setImage(1, sharedImage(c.second, "b.exe"));
        s.setExcludeHeader(c.excludeHeader);
        s.setIgnoreNoise(c.ignoreNoise);
        std::vector<compare::DifferenceView> steps;
        std::uint64_t noiseHidden = 0;
        for (int guard = 0; guard < 100; ++guard) {
            const auto step = s.compareStep(compare::Direction::Forward);
            noiseHidden += step.view ? step.view->noiseHidden : 0;
            if (!step.view || !step.view->found)
                break;
            steps.push_back(*step.view);
            if (s.state().cursor.remaining <= 0)
                break;
        }
        ASSERT_FALSE(steps.empty());

        const pe::PeImage& a = *s.image(0);
        const pe::PeImage& b = *s.image(1);
        const pe::OffsetMeanings m1(a), m2(b);
        compare::NoiseMask mask(pe::noiseRanges(a), pe::noiseRanges(b));
        const compare::ReportExtent extent{
            0, 0, static_cast<std::int64_t>(std::min(a.fileSize(), b.fileSize())), c.excludeHeader,
            c.ignoreNoise ? &mask : nullptr};
        Collected got;
        const auto build =
            compare::buildStructuredReport(a, b, s.formatter(), m1, m2, extent, 0, false, got);
        EXPECT_FALSE(build.abandoned);
        EXPECT_EQ(build.blocks, steps.size());
        EXPECT_EQ(build.noiseHidden, noiseHidden);
        ASSERT_EQ(got.heads.size(), 1u);
        ASSERT_EQ(got.tails.size(), 1u);
        EXPECT_EQ(got.tails[0].blocks, steps.size());
        ASSERT_EQ(got.blocks.size(), steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("block " + std::to_string(i + 1));
            EXPECT_EQ(got.blocks[i].index, i + 1);
            const compare::SideView* views[2] = {&steps[i].first, &steps[i].second};
            const std::string labels[2] = {steps[i].label1, steps[i].label2};
            const pe::OffsetMeanings* meanings[2] = {&m1, &m2};
            for (int k = 0; k < 2; ++k) {
                const compare::ReportSide& side = got.blocks[i].sides[k];
                EXPECT_EQ(side.difference, views[k]->difference);
                EXPECT_EQ(side.label, labels[k]);
                EXPECT_EQ(side.meaning, meanings[k]->at(views[k]->difference).text);
                ASSERT_EQ(side.rows.size(), views[k]->rows.size());
                for (std::size_t r = 0; r < side.rows.size(); ++r) {
                    const compare::ListingRow& want = views[k]->rows[r];
                    const compare::ReportRow& row = side.rows[r];
                    EXPECT_EQ(row.blank, want.blank);
                    EXPECT_EQ(row.highlight, want.highlight);
                    EXPECT_EQ(row.bytes, want.bytes);
                    EXPECT_EQ(row.text, want.text);
                    if (!want.blank) {
                        EXPECT_EQ(row.offset, want.offset);
                    }
                }
            }
        }
    }
}

// The window shows high-based 64-bit images image-relative and cuts its address column; the
// report gives every row its full address, translated through the section of its listing.
TEST(ReportDocument, RowsCarryFullAddresses)
{
    const struct {
        const char* what;
        bool pe64;
        std::uint64_t base;
        std::uint32_t patchAt;  // a file offset
        std::uint64_t rvaDelta; // a row's RVA less its file offset
        const char* hitAddress; // of the first highlighted row
    } cases[] = {
        {"PE32 code", false, 0x400000, 0x281, kCodeVa - kCodeRaw, "00401081"},
        {"PE32+ based high, code", true, 0x140000000, 0x281, kCodeVa - kCodeRaw,
         "0000000140001081"},
        {"PE32+ based high, headers", true, 0x140000000, 0x40 + 8, 0, "0000000140000047"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes a = codeFile(c.pe64, 0x800, {}, c.base);
        Bytes b = a;
        b[c.patchAt] ^= 0xFF;
        const auto first = sharedImage(a, "a.exe");
        const auto second = sharedImage(b, "b.exe");
        const pe::OffsetMeanings m1(*first), m2(*second);
        const compare::InstructionFormatter formatter;
        Collected got;
        const bool inHeader = c.rvaDelta == 0;
        const compare::ReportExtent extent{0, 0, static_cast<std::int64_t>(a.size()), !inHeader,
                                           nullptr};
        compare::buildStructuredReport(*first, *second, formatter, m1, m2, extent, 0, false, got);
        ASSERT_EQ(got.blocks.size(), 1u);
        const compare::ReportSide& side = got.blocks[0].sides[1];
        EXPECT_EQ(side.label, inHeader ? "PE Header" : ".text");
        const auto hit = std::find_if(side.rows.begin(), side.rows.end(),
                                      [](const auto& r) { return r.highlight; });
        ASSERT_NE(hit, side.rows.end());
        EXPECT_EQ(compare::fullAddressText(second->arch, hit->va), c.hitAddress);
        for (const auto& row : side.rows) {
            if (!row.blank) {
                EXPECT_EQ(row.va, c.base + row.offset + c.rvaDelta);
            }
        }
    }

    // The instructions name full addresses too, as the text report's do, not the window's
    // image-relative ones.
    const Bytes plain = codeFile(true, 0x800, {}, 0x140000000);
    const Bytes withCall = codeFile(true, 0x800, {{0x281, {0xE8, 0, 0, 0, 0}}}, 0x140000000);
    const auto first = sharedImage(plain, "a.exe");
    const auto second = sharedImage(withCall, "b.exe");
    const pe::OffsetMeanings m1(*first), m2(*second);
    const compare::InstructionFormatter formatter;
    Collected got;
    compare::buildStructuredReport(*first, *second, formatter, m1, m2,
                                   {0, 0, static_cast<std::int64_t>(plain.size()), true, nullptr}, 0, false, got);
    ASSERT_FALSE(got.blocks.empty());
    const auto& rows = got.blocks[0].sides[1].rows;
    const auto call = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.text.rfind("call", 0) == 0; });
    ASSERT_NE(call, rows.end());
    EXPECT_NE(call->text.find("140001086h"), std::string::npos) << call->text;
}

// Both structured forms are written, refused, abandoned and named like the text report, past
// the limit exactly; the text form stays the text report.
TEST(ReportFormats, LimitNamesAndOutcomesFollowTheTextReport)
{
    const Bytes a = codeFile(false, 0xA00, {});
    const Bytes b = spread(false);
    for (ReportFormat format : {ReportFormat::Json, ReportFormat::Html}) {
        SCOPED_TRACE(format == ReportFormat::Json ? "json" : "html");
        const Saved all = save(a, b, format, 3);
        EXPECT_TRUE(all.outcome.written);
        EXPECT_EQ(all.outcome.blocks, 3u);
        EXPECT_EQ(all.outcome.message->text, "Differences are successfully saved in file 'report'");

        const Saved over = save(a, b, format, 2); // counted on to the end all the same
        EXPECT_TRUE(over.outcome.abandoned);
        EXPECT_FALSE(over.outcome.written);
        EXPECT_EQ(over.outcome.blocks, 3u);
        EXPECT_EQ(over.text, "");
        EXPECT_EQ(over.outcome.message->text, compare::kReportPowerfullyDifferText);
        EXPECT_TRUE(save(a, b, format, 0).outcome.written);

        const Saved same = save(a, a, format);
        EXPECT_FALSE(same.outcome.written);
        EXPECT_EQ(same.outcome.message->text, "Differences is not found");
    }

    TempDir dir;
    CompareSession s;
    for (int k = 0; k < 2; ++k) {
        auto loaded = pe::loadImage(dir.write(k == 0 ? "a.exe" : "b.exe", k == 0 ? a : b));
        s.setImage(k,
                   std::make_shared<const pe::PeImage>(std::get<pe::PeImage>(std::move(loaded))));
    }
    // An earlier report of that name does not outlive an abandoned one; nor are the inputs
    // ever written over.
    const std::string earlier = dir.path() + "/r.json";
    std::ofstream(earlier) << "earlier";
    EXPECT_TRUE(s.saveDifferences(earlier, 1, false, false, ReportFormat::Json).abandoned);
    EXPECT_FALSE(std::filesystem::exists(earlier));
    const auto refused =
        s.saveDifferences(dir.path() + "/b.exe", 0, false, false, ReportFormat::Html);
    EXPECT_EQ(refused.refusal, compare::TargetRefusal::IsInput);
    EXPECT_EQ(readText(dir.path() + "/b.exe"), std::string(b.begin(), b.end()));

    // No name: the form's own default in the current folder.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto json = s.saveDifferences("", 0, false, false, ReportFormat::Json);
    const auto html = s.saveDifferences("", 0, false, false, ReportFormat::Html);
    std::filesystem::current_path(here);
    EXPECT_EQ(json.path, "Twinscope.json");
    EXPECT_EQ(html.path, "Twinscope.html");
    EXPECT_EQ(readText(dir.path() + "/Twinscope.json").rfind("{\n", 0), 0u);
    EXPECT_EQ(readText(dir.path() + "/Twinscope.html").rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/Twinscope.txt"));

    // The text form is the text report, byte for byte, whether asked for or not.
    const Saved text = save(a, b, ReportFormat::Text);
    TempDir other;
    CompareSession plain;
    plain.setImage(0, sharedImage(a, "/builds/old/app.exe"));
    plain.setImage(1, sharedImage(b, "/builds/new/app.exe"));
    ASSERT_TRUE(plain.saveDifferences(other.path() + "/r.txt").written);
    EXPECT_EQ(text.text, readText(other.path() + "/r.txt"));
}

namespace {

// Two builds whose names are markup: the code section's name, and an export whose name differs
// by one character between the builds.
std::pair<Bytes, Bytes> markupPair()
{
    const auto build = [](const std::string& exportName, bool patched) {
        PeBuilder b(false);
        Bytes code = fillerCode(0x200);
        if (patched)
            code[0x81] = 0xCC;
        b.addSection(
            {.name = "<b>&\"'\x01", .data = std::move(code), .characteristics = 0x60000020});
        b.exports({"x.dll", 1, {{exportName, 0x1000}}});
        return b.build();
    };
    return {build("<script>alert(1)</script>", false), build("<script>alert(2)</script>", true)};
}

} // namespace

TEST(ReportFormats, NamesFromTheFileAreTextNeverMarkup)
{
    const auto [a, b] = markupPair();
    const Saved html = save(a, b, ReportFormat::Html);
    ASSERT_TRUE(html.outcome.written);
    EXPECT_EQ(html.outcome.blocks, 2u); // the code byte, the export name
    EXPECT_NE(html.text.find("export name &lt;script&gt;alert(1)&lt;/script&gt;"),
              std::string::npos);
    EXPECT_NE(html.text.find("export name &lt;script&gt;alert(2)&lt;/script&gt;"),
              std::string::npos);
    EXPECT_NE(html.text.find("&lt;b&gt;&amp;&quot;&#39;\\x01"), std::string::npos);
    std::string lower = html.text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(lower.find("<script"), std::string::npos);
    EXPECT_EQ(lower.find("<b>"), std::string::npos);
    // Self-contained: nothing is fetched and nothing runs.
    for (const char* outside :
         {"<link", "<img", "<iframe", "src=", "url(", "@import", "http:", "https:", "onload="})
        EXPECT_EQ(lower.find(outside), std::string::npos) << outside;

    const Saved json = save(a, b, ReportFormat::Json);
    ASSERT_TRUE(json.outcome.written);
    EXPECT_NE(json.text.find(R"("meaning": "export name <script>alert(1)</script>")"),
              std::string::npos);
    EXPECT_NE(json.text.find(R"("name":"<b>&\"'\u0001")"), std::string::npos);
    EXPECT_NE(json.text.find(R"("label": "<b>&\"'\u0001")"), std::string::npos);
}

// The listing of a block as two aligned halves: one table row per listing row, the differing
// rows on the highlight colour, a blank half where the other side catches up.
TEST(ReportHtml, BlocksAreAlignedSideBySide)
{
    const Bytes a = codeFile(true, 0x800, {}, 0x140000000);
    const Bytes b =
        codeFile(true, 0x800, {{0x281, {0x90}}}, 0x140000000); // nop: the first side catches up
    const auto first = sharedImage(a, "a.exe");
    const auto second = sharedImage(b, "b.exe");
    const pe::OffsetMeanings m1(*first), m2(*second);
    const compare::InstructionFormatter formatter;
    Collected model;
    const compare::ReportExtent extent{0, 0, static_cast<std::int64_t>(a.size()), true, nullptr};
    compare::buildStructuredReport(*first, *second, formatter, m1, m2, extent, 0, false, model);
    ASSERT_EQ(model.blocks.size(), 1u);
    const auto& rows1 = model.blocks[0].sides[0].rows;
    const auto& rows2 = model.blocks[0].sides[1].rows;

    for (std::uint32_t colour : {compare::kReportHighlightColour, 0x0000FFu}) {
        SCOPED_TRACE(colour);
        compare::StringSink sink;
        compare::HtmlReport html(sink, colour);
        compare::buildStructuredReport(*first, *second, formatter, m1, m2, extent, 0, false, html);
        const std::string& text = sink.text();
        // The window's colours: light green with black text, or red (0x00BBGGRR) with white.
        EXPECT_NE(text.find(colour == compare::kReportHighlightColour
                                ? "--hl: #90EE90; --hl-text: #000000;"
                                : "--hl: #FF0000; --hl-text: #FFFFFF;"),
                  std::string::npos);

        const std::size_t body = text.find("<tbody>\n", text.find("class=\"listing\""));
        ASSERT_NE(body, std::string::npos);
        const std::string listing = text.substr(body + 8, text.find("</tbody>", body) - body - 8);
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < listing.size();) {
            const std::size_t end = listing.find('\n', at);
            lines.push_back(listing.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(lines.size(), std::max(rows1.size(), rows2.size()));
        bool sawBlank = false;
        for (std::size_t r = 0; r < lines.size(); ++r) {
            SCOPED_TRACE(lines[r]);
            const std::size_t gap = lines[r].find("<td class=\"gap\"></td>");
            ASSERT_NE(gap, std::string::npos);
            const std::string halves[2] = {lines[r].substr(0, gap), lines[r].substr(gap)};
            const std::vector<compare::ReportRow>* sides[2] = {&rows1, &rows2};
            for (int k = 0; k < 2; ++k) {
                const compare::ReportRow* row = r < sides[k]->size() ? &(*sides[k])[r] : nullptr;
                if (row == nullptr || row->blank) {
                    sawBlank = sawBlank || row != nullptr;
                    EXPECT_NE(halves[k].find("<td></td><td></td><td class=\"t\"></td>"),
                              std::string::npos);
                    continue;
                }
                EXPECT_EQ(halves[k].find("class=\"hl") != std::string::npos, row->highlight);
                EXPECT_NE(halves[k].find(
                              ">" + compare::fullAddressText(pe::Arch::Pe32Plus, row->va) + "<"),
                          std::string::npos);
                EXPECT_NE(halves[k].find(">" + row->bytes + "<"), std::string::npos);
            }
        }
        EXPECT_TRUE(sawBlank);
    }
}

// The summary panel's values and the sections window's cells, with what differs marked.
TEST(ReportDocument, HeadMarksWhatTheViewsMark)
{
    PeBuilder one(false), two(false);
    one.entryPoint(0x1000);
    two.entryPoint(0x1010);
    one.addSection({.name = ".text", .data = fillerCode(0x200)});
    two.addSection({.name = ".text", .data = fillerCode(0x200)});
    one.addSection({.name = "caf\xE9", .data = Bytes(0x80, 1), .characteristics = 0xC0000040});
    two.addSection({.name = "caf\xE9", .data = Bytes(0x90, 1), .characteristics = 0xC0000040});
    const auto first = sharedImage(one.build(), "/x/one.exe");
    const auto second = sharedImage(two.build(), "/y/two.exe");
    const compare::ReportHead head = compare::reportHead(*first, *second);

    EXPECT_EQ(head.files[1].fileName, "two.exe");
    std::vector<std::string> keys, differing;
    for (const auto& v : head.files[0].summary) {
        keys.push_back(v.key);
        if (v.differs)
            differing.push_back(v.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"baseOfCode", "baseOfData", "entryPoint",
                                              "sizeOfCode", "imageBase", "fileSize"}));
    EXPECT_EQ(differing, std::vector<std::string>{"entryPoint"});
    ASSERT_EQ(head.files[1].sections.size(), 2u);
    EXPECT_EQ(head.files[1].sections[1].name, "caf\xC3\xA9");
    const std::array<bool, 6> sizes{false, false, true, false, false, false}; // VSize only
    EXPECT_EQ(head.files[0].sectionMarks[1], sizes);
    EXPECT_EQ(head.files[1].sectionMarks[1], sizes);
}
