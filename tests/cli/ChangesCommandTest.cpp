// `twinscope-cli changes`: the unified diff of instructions, its JSON form and the exit status.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/ChangesCommand.h"
#include "cli/InfoCommand.h"
#include "support/PeTestUtil.h"
#include "support/ProgramBuilder.h"

using namespace twinscope;
using namespace twinscope::fixtures;

namespace {

// main calls answer, which returns a number.
Bytes answerProgram(std::uint8_t number)
{
    // The immediate is little-endian, so `number` fills its low byte: 5 gives B8 05 00 00 00, mov
    // eax, 05h. Two programs built with different numbers therefore differ in one byte and one
    // instruction. `call(1)` names its target by its place in the list, counted from 0.
    Program p;
    p.functions = {{"main", {call(1)}}, {"answer", {raw({0xB8, number, 0, 0, 0})}}};
    return buildProgram(p).bytes;
}

} // namespace

// Takes one options object through the three exit statuses: 1 for a change, 0 for none, 2 for a
// file that cannot be read. Each step alters only what it needs, so settings from earlier steps
// stay in force.
TEST(CliChanges, UnifiedDiffJsonAndExitStatus)
{
    TempDir dir;
    const auto a = dir.write("a.exe", answerProgram(5));
    const auto b = dir.write("b.exe", answerProgram(6));
    cli::ChangesOptions o{a, b};
    std::ostringstream out, err;
    EXPECT_EQ(cli::runChanges(o, out, err), 1);
    // The whole output is compared, spacing included. The altered mov prints as a "-" and a "+"
    // line but counts as one changed instruction. Each side of the hunk holds two instructions,
    // the mov and the unaltered ret, hence ",2" twice; the ret sits 5 bytes on, at 00401015.
    EXPECT_EQ(out.str(), "--- " + a + "\n+++ " + b + "\n"
                         "  hunks  changed  inserted  deleted  function or data\n"
                         "      1        1         0        0  answer\n"
                         "\n"
                         "@@ -00401010,2 +00401010,2 @@ .text answer\n"
                         "-00401010 --------  mov eax, 05h\n"
                         "+-------- 00401010  mov eax, 06h\n"
                         " 00401015 00401015  ret\n"
                         "1 function changed: 1 instruction changed, 0 inserted, 0 deleted; 0 moved; 0 data hunks\n");
    EXPECT_EQ(err.str(), "");

    o.json = true;
    std::ostringstream jsonOut, jsonErr;
    EXPECT_EQ(cli::runChanges(o, jsonOut, jsonErr), 1);
    const auto j = nlohmann::json::parse(jsonOut.str());
    EXPECT_EQ(j["summary"]["instructionsChanged"], 1);
    ASSERT_EQ(j["hunks"].size(), 1u);
    EXPECT_EQ(j["hunks"][0]["function1"], "answer");
    EXPECT_EQ(j["hunks"][0]["lines"][1]["kind"], "inserted");
    EXPECT_TRUE(j["hunks"][0]["lines"][1]["address1"].is_null());
    EXPECT_EQ(j["hunks"][0]["lines"][1]["address2"], 0x401010);

    // JSON stays switched on here; comparing the file with itself must give 0 in that form too.
    o.second = a;
    std::ostringstream sameOut, sameErr;
    EXPECT_EQ(cli::runChanges(o, sameOut, sameErr), 0);
    o.second = dir.path() + "/missing.exe";
    std::ostringstream missingOut, missingErr;
    EXPECT_EQ(cli::runChanges(o, missingOut, missingErr), 2);
    EXPECT_NE(missingErr.str().find("missing.exe"), std::string::npos);
}

// Debug information alone differing: counted in its line and in the JSON, exit 0 as for moves;
// `--debug-info` lists it as data hunks, and then it is a change.
TEST(CliChanges, DebugInformationIsCountedUnlessAskedFor)
{
    TempDir dir;
    cli::ChangesOptions o{dir.write("a.exe", debugInfoPe(1)), dir.write("b.exe", debugInfoPe(2))};
    std::ostringstream out, err;
    EXPECT_EQ(cli::runChanges(o, out, err), 0);
    // The newline in front pins the notice to the start of a line, and the text after it requires
    // the summary to follow at once. Zero functions changed agrees with the exit status 0.
    EXPECT_NE(out.str().find("\ndebug information differs: .debug_info 256 bytes\n0 functions changed"),
              std::string::npos)
        << out.str();
    o.json = true;
    std::ostringstream jsonOut;
    EXPECT_EQ(cli::runChanges(o, jsonOut, err), 0);
    const auto j = nlohmann::json::parse(jsonOut.str());
    ASSERT_EQ(j["debugInformation"].size(), 1u);
    EXPECT_EQ(j["debugInformation"][0]["section"], ".debug_info");
    EXPECT_EQ(j["debugInformation"][0]["differingBytes"], 256);
    o.json = false;
    // The same pair now exits 1, and the notice must go, since the bytes are listed as hunks
    // instead of being only counted.
    o.debugInfo = true;
    std::ostringstream allOut;
    EXPECT_EQ(cli::runChanges(o, allOut, err), 1);
    EXPECT_NE(allOut.str().find(" .debug_info"), std::string::npos);
    EXPECT_EQ(allOut.str().find("debug information differs"), std::string::npos);
}

// Builds that kept their COFF symbol table: each hunk by its function's symbol, each call by
// the name of what it calls, beside the instruction; `info` lists the table, and `--pdb` that
// cannot be read is an error naming it.
TEST(CliChanges, FunctionsAndCallTargetsByTheirSymbols)
{
    // Only `main` is given a name. The other two functions are left blank and are expected back as
    // fn1 and fn2, numbered by their place in the list.
    const auto build = [](std::uint8_t number) {
        Program p;
        p.coffSymbols = true;
        p.functions = {{"main", {call(1)}}, {"", {movEax(number), call(2)}}, {"", {loadVariable(1)}}};
        return buildProgram(p).bytes;
    };
    TempDir dir;
    const auto a = dir.write("a.exe", build(5));
    const auto b = dir.write("b.exe", build(6));
    cli::ChangesOptions o{a, b};
    std::ostringstream out, err;
    EXPECT_EQ(cli::runChanges(o, out, err), 1);
    EXPECT_NE(out.str().find("      1        1         0        0  fn1\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(" @@ .text fn1\n"), std::string::npos) << out.str();
    // The mov at 00401010 takes 5 bytes, which puts the call at 00401015. It is the same in both
    // builds and so appears as context, with both addresses and the callee's name after the
    // semicolon.
    EXPECT_NE(out.str().find(" 00401015 00401015  call 00401020h ; fn2\n"), std::string::npos) << out.str();
    o.json = true;
    std::ostringstream jsonOut;
    EXPECT_EQ(cli::runChanges(o, jsonOut, err), 1);
    const auto j = nlohmann::json::parse(jsonOut.str());
    EXPECT_EQ(j["hunks"][0]["function1"], "fn1");
    EXPECT_EQ(j["hunks"][0]["lines"][2]["text"], "call 00401020h");
    EXPECT_EQ(j["hunks"][0]["lines"][2]["name"], "fn2");
    EXPECT_TRUE(j["hunks"][0]["lines"][0]["name"].is_null());

    std::ostringstream info, infoErr;
    EXPECT_EQ(cli::runInfo(a, false, info, infoErr), 0);
    EXPECT_NE(info.str().find("\nSymbols\n  COFF symbols: 7\n"), std::string::npos) << info.str();

    o.json = false;
    // The value is split at the comma: the empty part before it raises no complaint, and the part
    // after it is the path named in the error. Standard output must stay empty, so the refusal
    // comes before any of the diff is printed.
    o.pdb = ",missing.pdb";
    std::ostringstream refusedOut, refusedErr;
    EXPECT_EQ(cli::runChanges(o, refusedOut, refusedErr), 2);
    EXPECT_EQ(refusedErr.str(), "twinscope-cli: missing.pdb does not exist\n");
    EXPECT_EQ(refusedOut.str(), "");
}
