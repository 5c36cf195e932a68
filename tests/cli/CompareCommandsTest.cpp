#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/CompareCommands.h"
#include "support/CodePair.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using nlohmann::json;

namespace {

struct CmdRun {
    int status;
    std::string out, err;
};

CmdRun diff(cli::DiffOptions o)
{
    std::ostringstream out, err;
    const int status = cli::runDiff(o, out, err);
    return {status, out.str(), err.str()};
}

CmdRun report(cli::ReportOptions o)
{
    std::ostringstream out, err;
    const int status = cli::runReport(o, out, err);
    return {status, out.str(), err.str()};
}

const std::vector<Patch> kTwo = {{0x281, {0x8D}}, {0x281 + 0x180, {0xCC}}};

} // namespace

TEST(CliDiff, ListsEachDifferenceAndExitsOne)
{
    TempDir dir;
    const auto a = dir.write("a.exe", codeFile(false, 0x800, {}));
    const auto b = dir.write("b.exe", codeFile(false, 0x800, kTwo));
    cli::DiffOptions o;
    o.first = a;
    o.second = b;
    const CmdRun text = diff(o);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("Difference 1 at 00000281 / 00000281    [.text] | [.text]"), std::string::npos);
    EXPECT_NE(text.out.find("Difference 2 at 00000401"), std::string::npos);
    EXPECT_NE(text.out.find("* 00401081: 8B4508"), std::string::npos);
    EXPECT_NE(text.out.find("* 00401081: 8D4508"), std::string::npos);
    EXPECT_EQ(text.err, "Comparing...: Difference is not found\n");

    o.json = true;
    o.offsets = true;
    const CmdRun js = diff(o);
    EXPECT_EQ(js.status, 1);
    std::istringstream lines(js.out);
    std::string line;
    std::vector<json> objects;
    while (std::getline(lines, line))
        objects.push_back(json::parse(line));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["first"]["offset"], 0x281);
    EXPECT_EQ(objects[0]["second"]["section"], ".text");
    const json& row = objects[0]["first"]["rows"][24];
    EXPECT_EQ(row["address"], "00000281:");
    EXPECT_EQ(row["bytes"], "8B4508");
    EXPECT_EQ(row["highlight"], true);

    o.max = 1;
    o.json = false;
    const CmdRun one = diff(o);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out.find("Difference 2"), std::string::npos);

    o.second = a;
    o.max = 0;
    const CmdRun same = diff(o);
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "");
}

TEST(CliDiff, TroubleExitsTwo)
{
    TempDir dir;
    const auto a = dir.write("a.exe", codeFile(false, 0x800, {}));
    const auto wide = dir.write("w.exe", codeFile(true, 0x800, {}));
    const auto other = dir.write("o.exe", codeFile(false, 0x800, {{0x300, {0xCC}}}, 0x10000000));
    struct Case {
        std::string second;
        std::optional<std::string> range;
        std::string err;
    };
    const Case cases[] = {
        {wide, std::nullopt, "Error: The files of different architecture!\n"},
        {other, std::nullopt, "Attention: The files powerfully differ!  No reason to compare"},
        {dir.path() + "/missing.exe", std::nullopt, "Can Not open file"},
        {other, "200:200:zz", "--range: expected S1:S2:SIZE"},
        {other, "200:200", "--range: expected S1:S2:SIZE"},
        {other, "200:0:10", "--range: expected S1:S2:SIZE"},
        {other, "200:200:123456789", "--range: expected S1:S2:SIZE"},
        {other, "200:200:FFFFFF", "Error: Too much size range\n"},
    };
    for (const auto& c : cases) {
        cli::DiffOptions o;
        o.first = a;
        o.second = c.second;
        o.range = c.range;
        const CmdRun r = diff(o);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }

    // With a valid range the incompatible pair compares.
    cli::DiffOptions o;
    o.first = a;
    o.second = other;
    o.range = "100:100:400"; // the first section's raw offset (200) is skipped from there
    const CmdRun ranged = diff(o);
    EXPECT_EQ(ranged.status, 1) << ranged.err;
    EXPECT_NE(ranged.out.find("Difference 1 at 00000300"), std::string::npos);
}

TEST(CliReport, WritesTheReportAndExitsLikeDiff)
{
    TempDir dir;
    const auto a = dir.write("a.exe", codeFile(false, 0x800, {}));
    const auto b = dir.write("b.exe", codeFile(false, 0x800, kTwo));
    cli::ReportOptions o;
    o.first = a;
    o.second = b;
    o.output = dir.path() + "/out.txt";
    const CmdRun written = report(o);
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.err, "Comparing...: Differences are successfully saved in file 'out.txt'\n");
    std::ifstream in(o.output, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.rfind("     a.exe" + std::string(64, ' ') + "b.exe\r\n\r\n", 0), 0u);

    o.maxBlocks = 1; // two differences: abandoned, no file remains
    const CmdRun abandoned = report(o);
    EXPECT_EQ(abandoned.status, 2);
    EXPECT_FALSE(std::filesystem::exists(o.output));

    o.maxBlocks = 1024;
    o.second = a;
    const CmdRun same = report(o);
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.err, "Comparing...: Differences is not found\n");
}
