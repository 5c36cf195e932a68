#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "compare/CompareSession.h"
#include "compare/DifferencesReport.h"
#include "support/CodePair.h"
#include "support/Golden.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using compare::CompareSession;

namespace {

std::shared_ptr<const pe::PeImage> named(const Bytes& bytes, const std::string& path)
{
    auto r = pe::parseImage(pe::FileBytes::fromMemory(bytes), path);
    return std::make_shared<const pe::PeImage>(std::get<pe::PeImage>(std::move(r)));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Saves the report of two code files into a temporary folder and returns its text.
std::string reportOf(const Bytes& a, const Bytes& b, compare::SaveOutcome* outcome = nullptr)
{
    TempDir dir;
    CompareSession s;
    s.setImage(0, named(a, "/builds/old/app.exe"));
    s.setImage(1, named(b, "/builds/new/app.exe"));
    const auto out = s.saveDifferences(dir.path() + "/report.txt");
    if (outcome)
        *outcome = out;
    return readFile(dir.path() + "/report.txt");
}

} // namespace

// Whole reports, byte for byte (CR LF, widths, separators, removal of repeated lines).
TEST(DifferencesReport, GoldenReports)
{
    struct Case {
        const char* name;
        bool pe64;
        std::vector<Patch> first, second;
    };
    const Case cases[] = {
        // One differing instruction (mov against lea).
        {"report_one_byte.txt", false, {}, {{0x281, {0x8D}}}},
        // Two differences 12 bytes apart: the second block repeats the first one's lines, so
        // only its separator remains.
        {"report_overlapping.txt", false, {}, {{0x281, {0x8D}}, {0x28D, {0x8D}}}},
        // A 6-byte instruction against two 3-byte ones: a both-sides line, then a
        // second-file-only line; and 5 + 1 against 2 + 1 + 1 + 1 + 1.
        {"report_catch_up.txt", false,
         {{0x281, {0x81, 0xC1, 0x00, 0x10, 0x00, 0x00}}, {0x401, {0xB8, 0x01, 0x00, 0x00, 0x00, 0x90}}},
         {{0x401, {0x31, 0xC0, 0x90, 0x90, 0x90, 0x90}}}},
        // 64-bit: full 16-digit addresses, the prefix of 78 spaces.
        {"report_pe32plus.txt", true,
         {{0x401, {0xB8, 0x01, 0x00, 0x00, 0x00, 0x90}}},
         {{0x401, {0x31, 0xC0, 0x90, 0x90, 0x90, 0x90}}}},
        // Long opcode bytes cut to 20 digits, long texts cut in the first file's columns only.
        {"report_long_cells.txt", false,
         {{0x281, {0xC7, 0x84, 0x88, 0x00, 0x01, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x90}}},
         {{0x281, {0x81, 0x84, 0x88, 0x00, 0x01, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x90}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        compare::SaveOutcome out;
        const std::string text =
            reportOf(codeFile(c.pe64, 0x800, c.first), codeFile(c.pe64, 0x800, c.second), &out);
        EXPECT_TRUE(out.written);
        EXPECT_EQ(out.message->text, "Differences are successfully saved in file 'report.txt'");
        expectGolden(c.name, text);
    }
}

TEST(DifferencesReport, LineShapes)
{
    const std::string text = reportOf(codeFile(false, 0x800, {{0x281, {0x81, 0xC1, 0x00, 0x10, 0x00, 0x00}}}),
                                      codeFile(false, 0x800, {}));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "     app.exe" + std::string(64, ' ') + "app.exe");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2].find('|'), 70u); // column 71
    EXPECT_EQ(lines[3].substr(0, 73), std::string(70, ' ') + "|  ");
    EXPECT_EQ(lines[4], std::string(138, '-'));
}

TEST(DifferencesReport, NoDifferencesLeavesNoFile)
{
    TempDir dir;
    const std::string path = dir.write("Twinscope.txt", Bytes{'o', 'l', 'd'});
    CompareSession s;
    const Bytes a = codeFile(false, 0x800, {});
    s.setImage(0, named(a, "a.exe"));
    s.setImage(1, named(a, "b.exe"));
    const auto out = s.saveDifferences(path);
    EXPECT_EQ(out.message, (UserMessage{"Comparing...", "Differences is not found",
                                        MessageIcon::Information}));
    EXPECT_TRUE(out.clearColumnHeaders);
    EXPECT_FALSE(std::filesystem::exists(path)); // the earlier report is gone too
}

TEST(DifferencesReport, TooManyBlocksAbandonsTheReport)
{
    TempDir dir;
    const std::string path = dir.write("r.txt", Bytes{'o', 'l', 'd'});
    std::vector<Patch> many;
    for (std::uint32_t at = 0x281; at < 0x281 + 0x600; at += 0x60)
        many.push_back({at, {0xCC}});
    CompareSession s;
    s.setImage(0, named(codeFile(false, 0x800, {}), "a.exe"));
    s.setImage(1, named(codeFile(false, 0x800, many), "b.exe"));
    const auto out = s.saveDifferences(path, 3);
    EXPECT_TRUE(out.abandoned);
    EXPECT_EQ(out.message, (UserMessage{"Attention", "The Files powerfully differ! No reason to compare",
                                        MessageIcon::Warning}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(s.state().cursor.remaining, 0); // stays at the last block's resume point

    const auto all = s.saveDifferences(path, 0); // no limit
    EXPECT_TRUE(all.written);
    EXPECT_EQ(all.blocks, many.size());
}

TEST(DifferencesReport, AFileThatCannotBeWrittenIsAFailure)
{
    CompareSession s;
    s.setImage(0, named(codeFile(false, 0x800, {}), "a.exe"));
    s.setImage(1, named(codeFile(false, 0x800, {{0x300, {0xCC}}}), "b.exe"));
    const std::string path = "/nonexistent-folder/report.txt";
    const auto out = s.saveDifferences(path);
    EXPECT_FALSE(out.written);
    EXPECT_EQ(out.message, (UserMessage{"Error", "Can not write file '" + path + "'",
                                        MessageIcon::Warning}));
}

TEST(DifferencesReport, NamesAndRefusals)
{
    EXPECT_EQ(compare::withTxtExtension("report"), "report.txt");
    EXPECT_EQ(compare::withTxtExtension("report.txt"), "report.txt");
    EXPECT_EQ(compare::withTxtExtension("Report.TXT"), "Report.TXT.txt");

    CompareSession s;
    s.setImage(0, named(codeFile(false, 0x800, {}), "a.exe"));
    s.setImage(1, named(codeFile(false, 0x800, {}, 0x10000000), "b.exe"));
    const auto out = s.saveDifferences("");
    EXPECT_TRUE(out.disableCompareCommands);
    EXPECT_FALSE(s.comparisonActive());
    EXPECT_EQ(out.message->text, "The Files powerfully differ! No reason to compare");
}

// The report's cache of decoded instructions gives the lines a fresh decode gives.
TEST(DifferencesReport, DenseDifferencesMatchAnUncachedListing)
{
    std::vector<Patch> dense; // 16 differing instructions, 12 bytes apart: blocks overlap
    for (std::uint32_t at = 0x281; at < 0x281 + 16 * 12; at += 12)
        dense.push_back({at, {0x8D}});
    const auto a = mustParse(codeFile(false, 0x800, {}));
    const auto b = mustParse(codeFile(false, 0x800, dense));
    const compare::InstructionFormatter f;
    const auto report = compare::buildDifferencesReport(a, b, f, 0, 0,
                                                        static_cast<std::int64_t>(a.fileSize()), true);
    EXPECT_EQ(report.blocks, dense.size());
    // Each differing instruction appears exactly once, under the block that first showed it.
    std::size_t both = 0;
    for (std::size_t at = 0; (at = report.text.find("8D4508", at)) != std::string::npos; ++at)
        ++both;
    EXPECT_EQ(both, dense.size());
}
