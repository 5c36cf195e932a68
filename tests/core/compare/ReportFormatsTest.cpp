#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#ifndef _WIN32
#include <sys/resource.h>
#endif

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
#include "support/RunProgram.h"
#include "support/PeTestUtil.h"
#include "support/ProgramBuilder.h"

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

// The structured forms hold the text report's blocks: as many, each with one row per line the
// text keeps under it (none where every line came earlier), over the same extent, header skip
// and noise; and they count alike past a limit.
TEST(ReportDocument, BlocksAreTheTextReportsBlocks)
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
        {"differences a few bytes apart", false, spread(false, {{0x600, {0xCC}}, {0x604, {0xCC}}, {0x609, {0xCC}}}),
         true, false},
        {"header compared", false, noisy, false, false},
        {"header skipped", false, noisy, true, false},
        {"noise passed over", false, noisy, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CompareSession s;
        s.setImage(0, sharedImage(codeFile(c.pe64, 0xA00, {}), "a.exe"));
        s.setImage(1, sharedImage(c.second, "b.exe"));
        const pe::PeImage& a = *s.image(0);
        const pe::PeImage& b = *s.image(1);
        const pe::OffsetMeanings m1(a), m2(b);
        compare::NoiseMask mask(pe::noiseRanges(a), pe::noiseRanges(b));
        const auto count = static_cast<std::int64_t>(std::min(a.fileSize(), b.fileSize()));
        compare::ReportExtras extras;
        extras.noise = c.ignoreNoise ? &mask : nullptr;
        compare::StringSink text;
        const auto plain = compare::buildDifferencesReport(a, b, s.formatter(), 0, 0, count, c.excludeHeader, 0,
                                                           text, false, extras);
        // The text's blocks: the lines between separators, after the two header lines.
        std::vector<std::vector<std::string>> textBlocks(1);
        std::istringstream lines(text.text());
        std::string line;
        for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {
        }
        while (std::getline(lines, line)) {
            std::erase(line, '\r');
            if (line[0] == '-')
                textBlocks.emplace_back();
            else
                textBlocks.back().push_back(line);
        }
        textBlocks.pop_back(); // after the last separator
        ASSERT_EQ(textBlocks.size(), plain.blocks);

        const compare::ReportExtent extent{0, 0, count, c.excludeHeader, c.ignoreNoise ? &mask : nullptr};
        Collected got;
        const auto build = compare::buildStructuredReport(a, b, s.formatter(), m1, m2, extent, 0, false, got);
        EXPECT_FALSE(build.abandoned);
        EXPECT_EQ(build.blocks, plain.blocks);
        EXPECT_EQ(build.noiseHidden, plain.noiseHidden);
        ASSERT_EQ(got.heads.size(), 1u);
        ASSERT_EQ(got.tails.size(), 1u);
        EXPECT_EQ(got.tails[0].blocks, plain.blocks);
        ASSERT_EQ(got.blocks.size(), plain.blocks);
        // The first block opens at the first difference a step finds.
        s.setExcludeHeader(c.excludeHeader);
        s.setIgnoreNoise(c.ignoreNoise);
        const auto step = s.compareStep(compare::Direction::Forward);
        ASSERT_TRUE(step.view && step.view->found);
        EXPECT_EQ(got.blocks[0].sides[0].difference, step.view->first.difference);
        EXPECT_EQ(got.blocks[0].sides[0].label, step.view->label1);
        EXPECT_EQ(got.blocks[0].sides[1].meaning, m2.at(step.view->second.difference).text);
        const std::size_t firstWidth = a.arch == pe::Arch::Pe32 ? 70 : 78;
        for (std::size_t i = 0; i < got.blocks.size(); ++i) {
            SCOPED_TRACE("block " + std::to_string(i + 1));
            const compare::ReportBlock& block = got.blocks[i];
            EXPECT_EQ(block.index, i + 1);
            ASSERT_EQ(block.sides[0].rows.size(), textBlocks[i].size());
            ASSERT_EQ(block.sides[1].rows.size(), textBlocks[i].size());
            for (std::size_t r = 0; r < textBlocks[i].size(); ++r) {
                const std::string& want = textBlocks[i][r];
                const compare::ReportRow& one = block.sides[0].rows[r];
                const compare::ReportRow& two = block.sides[1].rows[r];
                ASSERT_FALSE(one.blank && two.blank);
                EXPECT_TRUE(one.highlight && two.highlight);
                // The first "|" ends the first file's columns (an undecodable byte's address is
                // shorter and moves it left).
                const std::size_t bar = want.find('|');
                ASSERT_NE(bar, std::string::npos) << want;
                const std::string left = want.substr(0, bar), right = want.size() > bar + 3 ? want.substr(bar + 3) : "";
                const auto addressOf = [](const compare::ReportRow& row, pe::Arch arch) {
                    return row.text == compare::kUndecodableText ? std::string() : compare::fullAddressText(arch, row.va);
                };
                if (one.blank) {
                    EXPECT_EQ(left, std::string(firstWidth, ' '));
                } else {
                    EXPECT_EQ(left.rfind(addressOf(one, a.arch), 0), 0u) << want;
                    EXPECT_NE(left.find("  " + one.bytes.substr(0, 20)), std::string::npos) << want;
                    EXPECT_NE(left.find(one.text.substr(0, 36)), std::string::npos) << want;
                }
                if (two.blank) {
                    EXPECT_TRUE(right.empty()) << want;
                } else {
                    EXPECT_EQ(right.rfind(addressOf(two, b.arch), 0), 0u) << want;
                    EXPECT_NE(right.find(two.text), std::string::npos) << want;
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

// Rows name what their instructions go to, in the model, the JSON and the page, beside the
// instruction's own text.
TEST(ReportDocument, RowsNameWhatTheyCall)
{
    const auto build = [](int callee) {
        fixtures::Program p;
        p.coffSymbols = true;
        p.functions = {{"main", {fixtures::call(1)}}, {"", {fixtures::call(callee)}}, {"", {}}};
        return fixtures::buildProgram(p).bytes;
    };
    const auto first = sharedImage(build(2), "a.exe");
    const auto second = sharedImage(build(0), "b.exe");
    const pe::OffsetMeanings m1(*first), m2(*second);
    const compare::InstructionFormatter formatter;
    const compare::ReportExtent extent{0, 0, static_cast<std::int64_t>(first->fileSize()), true, nullptr};
    Collected got;
    compare::buildStructuredReport(*first, *second, formatter, m1, m2, extent, 0, false, got);
    ASSERT_EQ(got.blocks.size(), 1u);
    const compare::ReportRow& a = got.blocks[0].sides[0].rows.at(0);
    const compare::ReportRow& b = got.blocks[0].sides[1].rows.at(0);
    EXPECT_EQ(a.text, "call 00401020h");
    EXPECT_EQ(a.comment, "fn2");
    EXPECT_EQ(b.comment, "main");
    EXPECT_EQ(got.blocks[0].sides[0].meaning, "function fn1+0x1 in section .text at RVA 00001011");

    compare::StringSink json, html;
    compare::JsonReport jsonReport(json);
    compare::buildStructuredReport(*first, *second, formatter, m1, m2, extent, 0, false, jsonReport);
    EXPECT_NE(json.text().find(R"("text":"call 00401020h","name":"fn2")"), std::string::npos) << json.text();
    compare::HtmlReport htmlReport(html, 0x90EE90);
    compare::buildStructuredReport(*first, *second, formatter, m1, m2, extent, 0, false, htmlReport);
    EXPECT_NE(html.text().find(R"(call 00401020h<span class="c"> ; fn2</span>)"), std::string::npos);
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

// The listing of a block as two aligned halves: one table row per listing row, one cell per
// side, the differing rows on the highlight colour, a blank half where the other side catches
// up.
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

        const std::size_t body = text.find("<tbody>\n", text.find("<section class=\"b\""));
        ASSERT_NE(body, std::string::npos);
        const std::string listing = text.substr(body + 8, text.find("</tbody>", body) - body - 8);
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < listing.size();) {
            const std::size_t end = listing.find('\n', at);
            lines.push_back(listing.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(lines.size(), std::max(rows1.size(), rows2.size()));
        // One cell per side: address, bytes and instruction lined up as the column heads are
        // (the bytes in a column of 22), nothing inside but the row's text.
        const std::regex cells(
            R"(<tr><td( class="h")?>([^<]*)</td><td( class="h")?>([^<]*)</td></tr>)");
        bool sawBlank = false;
        for (std::size_t r = 0; r < lines.size(); ++r) {
            SCOPED_TRACE(lines[r]);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[r], m, cells));
            const std::vector<compare::ReportRow>* sides[2] = {&rows1, &rows2};
            for (int k = 0; k < 2; ++k) {
                const bool marked = m[1 + 2 * k].matched;
                const std::string cell = m[2 + 2 * k];
                const compare::ReportRow* row = r < sides[k]->size() ? &(*sides[k])[r] : nullptr;
                if (row == nullptr || row->blank) {
                    sawBlank = sawBlank || row != nullptr;
                    EXPECT_EQ(cell, "");
                    EXPECT_FALSE(marked);
                    continue;
                }
                EXPECT_EQ(marked, row->highlight);
                std::string bytes = row->bytes;
                bytes.resize(std::max<std::size_t>(bytes.size() + 1, 22), ' ');
                EXPECT_EQ(cell, compare::fullAddressText(pe::Arch::Pe32Plus, row->va) + "  " +
                                    bytes + htmlEscaped(row->text));
            }
        }
        // The column heads stand over those columns.
        EXPECT_NE(text.find("content: \"Address" + std::string(11, ' ') + "Bytes" +
                            std::string(17, ' ') + "Instruction\""),
                  std::string::npos);
        EXPECT_TRUE(sawBlank);
    }
}

namespace {

// One side of a block as the HTML writer is handed it: `rows` differing rows of three bytes
// each, the first holding the differing byte.
compare::ReportSide htmlSide(std::string label, std::string meaning, std::uint64_t difference,
                             int rows = 1)
{
    compare::ReportSide s;
    s.difference = difference;
    s.label = std::move(label);
    s.meaning = std::move(meaning);
    for (int r = 0; r < rows; ++r) {
        compare::ReportRow row;
        row.highlight = true;
        row.offset = difference + 3 * static_cast<std::uint64_t>(r);
        row.va = 0x400C00 + row.offset;
        row.bytes = "31C090";
        row.text = "xor eax, eax";
        s.rows.push_back(std::move(row));
    }
    return s;
}

compare::ReportBlock htmlBlock(std::uint64_t index, compare::ReportSide one,
                               compare::ReportSide two)
{
    compare::ReportBlock b;
    b.index = index;
    b.sides[0] = std::move(one);
    b.sides[1] = std::move(two);
    return b;
}

// The page the HTML writer makes of these blocks.
std::string htmlPage(const std::vector<compare::ReportBlock>& blocks, compare::ReportHead head = {})
{
    compare::StringSink sink;
    compare::HtmlReport html(sink);
    head.files[0].fileName = "old.exe";
    head.files[1].fileName = "new.exe";
    html.head(head);
    for (const compare::ReportBlock& b : blocks)
        html.block(b);
    compare::ReportTail tail;
    tail.blocks = blocks.size();
    html.tail(tail);
    return sink.text();
}

std::vector<std::uint64_t> linkedBlocks(const std::string& html)
{
    std::vector<std::uint64_t> links;
    const std::regex link(R"re(href="#d(\d+)")re");
    for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it)
        links.push_back(std::stoull((*it)[1]));
    return links;
}

// One row of the page's index: what it counts, how many, and the blocks it links to.
struct IndexRow {
    std::string key;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> links;
    friend bool operator==(const IndexRow&, const IndexRow&) = default;
    friend std::ostream& operator<<(std::ostream& out, const IndexRow& r)
    {
        out << r.key << ": " << r.count << " [";
        for (std::uint64_t l : r.links)
            out << ' ' << l;
        return out << " ]";
    }
};

std::vector<IndexRow> indexRows(const std::string& page, const std::string& caption)
{
    const std::size_t from = page.find("<caption>" + caption + "</caption>");
    if (from == std::string::npos)
        return {};
    const std::string table = page.substr(from, page.find("</table>", from) - from);
    const std::regex row(R"(<tr><td>([^<]*)</td><td class="n">(\d+)</td><td>(.*?)</td></tr>)");
    std::vector<IndexRow> rows;
    for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it)
        rows.push_back({(*it)[1], std::stoull((*it)[2]), linkedBlocks((*it)[3])});
    return rows;
}

// The blocks of a page, in the order they stand.
std::vector<std::string> pageBlocks(const std::string& page)
{
    std::vector<std::string> blocks;
    for (std::size_t at = page.find("<section class=\"b\""); at != std::string::npos;
         at = page.find("<section class=\"b\"", at + 1))
        blocks.push_back(page.substr(at, page.find("</section>", at) - at));
    return blocks;
}

} // namespace

// Before the blocks, the page counts them by section and by what their bytes are, each count
// linking to its blocks; the offsets and names that tell one structure of a kind from another
// do not split a count.
TEST(ReportHtml, IndexCountsTheBlocksBeforeThem)
{
    using compare::ReportSide;
    const std::vector<compare::ReportBlock> blocks = {
        htmlBlock(1, htmlSide(".text", "section .text at RVA 00001000", 0x400),
                  htmlSide(".text", "section .text at RVA 00001000", 0x400)),
        htmlBlock(2, htmlSide(".idata", "import thunk KERNEL32.dll!ExitProcess", 0x800),
                  htmlSide(".idata", "import thunk KERNEL32.dll!ExitThread", 0x800)),
        htmlBlock(3, htmlSide(".text", "section .text at RVA 00001200", 0x600),
                  htmlSide(".text", "section .text at RVA 00001204", 0x604)),
        htmlBlock(4, htmlSide("PE Header", "file header TimeDateStamp", 0x88),
                  htmlSide("PE Header", "file header TimeDateStamp", 0x88)),
        htmlBlock(5, htmlSide(".text", "section .text at RVA 00001300", 0x700),
                  htmlSide(".data", "section .data at RVA 00002000", 0x900)),
        htmlBlock(6, htmlSide("<s>&", "export name <b>&", 0xA00),
                  htmlSide("<s>&", "export name <i>", 0xA00)),
    };
    const std::string page = htmlPage(blocks);

    EXPECT_EQ(indexRows(page, "By section"), (std::vector<IndexRow>{{".text", 2, {1, 3}},
                                                                    {".idata", 1, {2}},
                                                                    {"PE Header", 1, {4}},
                                                                    {".text / .data", 1, {5}},
                                                                    {"&lt;s&gt;&amp;", 1, {6}}}));
    EXPECT_EQ(indexRows(page, "By what the bytes are"),
              (std::vector<IndexRow>{{"section .text", 2, {1, 3}},
                                     {"import thunk", 1, {2}},
                                     {"file header TimeDateStamp", 1, {4}},
                                     {"section .text / section .data", 1, {5}},
                                     {"export name", 1, {6}}}));

    // The index comes first, then every block once, in order, each where its links lead.
    const std::size_t index = page.find("<caption>By section</caption>");
    ASSERT_NE(index, std::string::npos);
    EXPECT_LT(index, page.find("<section class=\"b\""));
    const std::vector<std::string> shown = pageBlocks(page);
    ASSERT_EQ(shown.size(), blocks.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].rfind("<section class=\"b\" id=\"d" + std::to_string(i + 1) +
                                     "\"><h3>Difference " + std::to_string(i + 1) + " at ",
                                 0),
                  0u)
            << shown[i];
    for (std::uint64_t link : linkedBlocks(page))
        EXPECT_NE(page.find("id=\"d" + std::to_string(link) + "\""), std::string::npos) << link;
    // What the file names stays text in the index as in the blocks.
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
    EXPECT_EQ(page.find("<s>"), std::string::npos);
    EXPECT_NE(page.find("export name &lt;b&gt;&amp;"), std::string::npos);
}

// However many blocks and kinds there are, the index holds a bounded number of rows and links:
// the first blocks of each, then the last; kinds past the first hundred count together.
TEST(ReportHtml, IndexStaysSmallWhateverTheFilesHold)
{
    std::vector<compare::ReportBlock> blocks;
    for (std::uint64_t i = 1; i <= 250; ++i) {
        const std::string field = "optional header Field" + std::to_string(i);
        blocks.push_back(
            htmlBlock(i, htmlSide(".text", field, i * 0x10), htmlSide(".text", field, i * 0x10)));
    }
    const std::string page = htmlPage(blocks);

    EXPECT_EQ(indexRows(page, "By section"),
              (std::vector<IndexRow>{{".text", 250, {1, 2, 3, 4, 5, 6, 7, 8, 250}}}));
    const std::vector<IndexRow> kinds = indexRows(page, "By what the bytes are");
    ASSERT_EQ(kinds.size(), 101u);
    EXPECT_EQ(kinds[99], (IndexRow{"optional header Field100", 1, {100}}));
    EXPECT_EQ(kinds[100], (IndexRow{"others", 150, {101, 102, 103, 104, 105, 106, 107, 108, 250}}));
    EXPECT_EQ(pageBlocks(page).size(), 250u);
}

// A block may come without rows of its own when an earlier block listed them: it says so and
// links to that block when it is one of the latest with rows. A block with rows on one side
// only is not such a block: its rows stand opposite blank cells.
TEST(ReportHtml, BlockWithoutRowsPointsAtTheBlockListingThem)
{
    const auto rows = [](std::uint64_t index, std::uint64_t at, int count = 3) {
        return htmlBlock(index, htmlSide(".text", "section .text", at, count),
                         htmlSide(".text", "section .text", at + 0x10, count));
    };
    const auto rowless = [](std::uint64_t index, std::uint64_t at1, std::uint64_t at2) {
        return htmlBlock(index, htmlSide(".text", "section .text", at1, 0),
                         htmlSide(".text", "section .text", at2, 0));
    };
    const struct {
        const char* what;
        std::vector<compare::ReportBlock> before;
        std::uint64_t at1, at2;
        std::string says;
    } cases[] = {
        {"the block before", {rows(1, 0x400)}, 0x405, 0x415, "<a href=\"#d1\">Difference 1</a>"},
        {"its last byte", {rows(1, 0x400)}, 0x408, 0x418, "<a href=\"#d1\">Difference 1</a>"},
        {"a block further back",
         {rows(1, 0x400), rows(2, 0x500), rows(3, 0x600), rowless(4, 0x601, 0x611)},
         0x502,
         0x512,
         "<a href=\"#d2\">Difference 2</a>"},
        {"past its rows", {rows(1, 0x400)}, 0x409, 0x419, "an earlier difference"},
        {"one side only", {rows(1, 0x400)}, 0x405, 0x430, "an earlier difference"},
        {"first block", {}, 0x400, 0x410, "an earlier difference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<compare::ReportBlock> blocks = c.before;
        const std::uint64_t index = blocks.size() + 1;
        blocks.push_back(rowless(index, c.at1, c.at2));
        const std::string page = htmlPage(blocks);
        EXPECT_NE(page.find(" of them ha"), std::string::npos); // the count says how many
        const std::string block = pageBlocks(page).back();
        EXPECT_NE(block.find("<table class=\"e\">"), std::string::npos) << block;
        const std::size_t body = block.find("<tbody>\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(block.substr(body + 8),
                  "<tr><td colspan=\"2\" class=\"n\">Its rows are listed under " + c.says +
                      ".</td></tr>\n</tbody>\n</table>\n");
    }

    compare::ReportBlock oneSided = htmlBlock(2, htmlSide(".text", "section .text", 0x405, 2),
                                              htmlSide(".text", "section .text", 0x415, 0));
    const std::string page = htmlPage({rows(1, 0x400), oneSided});
    const std::string block = pageBlocks(page).back();
    EXPECT_EQ(block.find("class=\"e\""), std::string::npos);
    EXPECT_EQ(block.find("listed under"), std::string::npos);
    const std::string cell =
        "<td class=\"h\">00401005  31C090" + std::string(16, ' ') + "xor eax, eax</td><td></td>";
    EXPECT_NE(block.find("<tr>" + cell + "</tr>\n<tr><td class=\"h\">00401008"), std::string::npos)
        << block;
    EXPECT_EQ(page.find("no rows of its own"), std::string::npos);
}

// The blocks wait in a temporary file until the index before them is written. When none can be
// made, or it fills up, every block still reaches the page once and in order, and the index
// follows them.
TEST(ReportHtml, BlocksReachThePageWhateverBecomesOfTheTemporaryFile)
{
    std::vector<compare::ReportBlock> blocks;
    for (std::uint64_t i = 1; i <= 1500; ++i)
        blocks.push_back(htmlBlock(i, htmlSide(".text", "section .text", i * 0x20, 3),
                                   htmlSide(".text", "section .text", i * 0x20, 3)));
    const std::string spooled = htmlPage(blocks);
    ASSERT_LT(spooled.find("<h2 id=\"i\">"), spooled.find("<section class=\"b\""));
    const std::vector<std::string> expected = pageBlocks(spooled);
    ASSERT_EQ(expected.size(), blocks.size());

    // Where the temporary file would go: a folder that does not exist makes none.
#ifdef _WIN32
    constexpr const char* kNowhere = "C:\\nonexistent\\twinscope";
#else
    constexpr const char* kNowhere = "/nonexistent/twinscope";
#endif
    std::optional<fixtures::TemporaryFolderSet> nowhere;
#ifndef _WIN32
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
#endif
    const struct {
        const char* what;
        std::function<void()> set, reset;
    } cases[] = {
        {"none can be made", [&] { nowhere.emplace(kNowhere); }, [&] { nowhere.reset(); }},
#ifndef _WIN32
        // Files of this process may not grow past 200 KiB: a few pieces of the blocks fit, the
        // rest does not.
        {"it fills up",
         [limit] {
             rlimit small = limit;
             small.rlim_cur = 200 * 1024;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [limit] { setrlimit(RLIMIT_FSIZE, &limit); }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        const std::string page = htmlPage(blocks);
        c.reset();
        EXPECT_EQ(pageBlocks(page), expected);
        const std::size_t index = page.find("<h2 id=\"i\">");
        ASSERT_NE(index, std::string::npos);
        EXPECT_GT(index, page.rfind("</section>"));
        EXPECT_EQ(indexRows(page, "By section"),
                  (std::vector<IndexRow>{{".text", 1500, {1, 2, 3, 4, 5, 6, 7, 8, 1500}}}));
        EXPECT_EQ(page.find("missing"), std::string::npos);
        EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
    }
#ifndef _WIN32
    std::signal(SIGXFSZ, previousSignal);
#endif
}

// Whole files of different lengths: the page says which is longer, by how much, which bytes
// only it has and what they are.
TEST(ReportHtml, SaysWhatOnlyTheLongerFileHolds)
{
    const struct {
        std::optional<compare::LengthDifference> difference;
        std::string meaning;
        std::string says; // empty: nothing is said
    } cases[] = {
        {std::nullopt, "", ""},
        {compare::LengthDifference{1, 0x5002C, 19}, "overlay",
         "The second file is 19 bytes longer: bytes 0005002C to 0005003E are in it only "
         "(overlay)."},
        {compare::LengthDifference{0, 0x800, 1}, "section <b>&amp at RVA 00002000",
         "The first file is 1 byte longer: byte 00000800 is in it only (section &lt;b&gt;&amp;amp "
         "at RVA 00002000)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        compare::ReportHead head;
        head.lengthDifference = c.difference;
        head.lengthMeaning = c.meaning;
        const std::string page = htmlPage({}, head);
        if (c.says.empty()) {
            EXPECT_EQ(page.find("longer"), std::string::npos);
            continue;
        }
        const std::size_t at = page.find("<p class=\"note\">" + c.says + "</p>");
        EXPECT_NE(at, std::string::npos) << page.substr(page.find("<body>"));
        EXPECT_LT(at, page.find("<div class=\"files\">")); // above the files' tables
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
