/*
 * Checks a command-line tool that describes PE files, by its JSON output, its text output, its
 * error lines and exit statuses, and the text-escaping helpers underneath. Most tests build a
 * small PE image with a shared fixture, write it to a temporary directory and call the command in
 * process, which keeps its output and error streams apart for exact comparison. One test starts
 * the real executable instead, to cover argument parsing and process exit status. The expected
 * strings pin the output format, so a change in wording, column width or row count has to be made
 * here too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/InfoCommand.h"
#include "cli/TextOut.h"
#include "support/PeBuilder.h"
#include "support/RunProgram.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using nlohmann::json;

namespace {

// Shared by in-process and spawned runs, so both are checked in the same way.
struct CliRun {
    int status;
    std::string out, err;
};

// Calls the command directly with string streams in place of the standard ones, so no built
// executable is needed.
CliRun info(const std::string& path, bool asJson)
{
    std::ostringstream out, err;
    const int status = cli::runInfo(path, asJson, out, err);
    return {status, out.str(), err.str()};
}

// Returns the builder rather than its bytes, so a test can still change it before calling build().
PeBuilder fixture(bool pe64)
{
    PeBuilder b(pe64);
    b.addSection({.name = ".text", .data = Bytes(0x200, 0x90)});
    // The name holds the bytes E9 and E0, which are not valid UTF-8 here, so output that copied
    // them raw would make the JSON parse throw.
    b.addSection({.name = "d\xE9j\xE0", .data = Bytes(0x80, 1), .characteristics = 0xC0000040});
    // The entry with an empty name is an import by ordinal: 0x10 is expected back as "Ordinal 16".
    b.imports({{"kernel32.dll", {{"ExitProcess", 0}, {"", 0, 0x10}}},
               {"lib\xE9.dll", {{"caf\xE9", 0}}}});
    b.exports({"fixture.dll", 1, {{"Exported", 0x1000}}});
    return b;
}

// Runs the real executable and returns its exit status and what it wrote.
CliRun runProcess(const std::string& args)
{
    const fixtures::ProgramRun run = fixtures::runProgram(TWINSCOPE_CLI_PATH, fixtures::splitArguments(args));
    return {run.status, run.out, run.err};
}

} // namespace

TEST(CliInfo, JsonCarriesTheViewsTexts)
{
    TempDir dir;
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        auto b = fixture(pe64);
        const std::string path = dir.write(pe64 ? "b.exe" : "a.exe", b.build());
        const CliRun r = info(path, true);
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = json::parse(r.out); // throws on invalid UTF-8 or syntax

        EXPECT_EQ(j["version"], 2);
        EXPECT_EQ(j["path"], path);
        EXPECT_EQ(j["cutShortBy"], 0);
        EXPECT_EQ(j["arch"], pe64 ? "x64" : "x32");
        EXPECT_EQ(j["fileSize"].get<std::uint64_t>(), b.build().size());
        const json& summary = j["summary"];
        // PE32 has one summary value more, baseOfData, because the PE32+ optional header has no
        // such field.
        EXPECT_EQ(summary.size(), pe64 ? 5u : 6u);
        // The text is zero-padded to the width of an address in the layout: 16 hex digits for
        // PE32+, 8 for PE32.
        EXPECT_EQ(summary["imageBase"], (json{{"value", pe64 ? 0x140000000u : 0x400000u},
                                              {"text", pe64 ? "0000000140000000" : "00400000"}}));
        // PE32 expects the image base added, 0x400000 + 0x1000 = 0x401000, while PE32+ expects
        // 0x1000 alone.
        EXPECT_EQ(summary["entryPoint"]["value"], pe64 ? 0x1000u : 0x401000u);
        EXPECT_EQ(summary.contains("baseOfData"), !pe64);

        const json& fields = j["headerFields"];
        EXPECT_EQ(fields.size(), pe64 ? 103u : 104u);
        // A heading row stands for no bytes of its own, so its offset is null rather than 0, which
        // is the real offset of e_magic in the next row.
        EXPECT_EQ(fields[0], (json{{"name", "DOS Header"}, {"level", 0}, {"expanded", false},
                                   {"offset", nullptr}, {"dump", ""}, {"data", ""}}));
        EXPECT_EQ(fields[1]["offset"], 0);
        EXPECT_EQ(fields[1]["name"], "e_magic");
        // The dump gives the bytes in file order and the data gives the little-endian value they
        // form, so 4D 5A reads as 5A4D.
        EXPECT_EQ(fields[1]["dump"], "4D5A");
        EXPECT_EQ(fields[1]["data"], "5A4D");
        // Found by name because its row number depends on the rows before it. The pointer stays
        // valid since j is not changed afterwards.
        const json* sig = nullptr;
        for (const auto& f : fields)
            if (f["name"] == "Signature")
                sig = &f;
        ASSERT_NE(sig, nullptr);
        EXPECT_EQ((*sig)["dump"], "50450000");
        EXPECT_EQ((*sig)["data"], "00004550");

        const json& sections = j["sections"];
        // Two sections are added by hand in the fixture; the other two come from the builder
        // itself.
        ASSERT_EQ(sections.size(), 4u);
        EXPECT_EQ(sections[0]["name"], ".text");
        EXPECT_EQ(sections[0]["code"], true);
        // The fixture sets no flags for .text, so this is the builder's default: code (0x20),
        // execute (0x20000000) and read (0x40000000).
        EXPECT_EQ(sections[0]["characteristics"], 0x60000020u);
        EXPECT_EQ(sections[1]["name"], "d\u00E9j\u00E0"); // Latin-1 bytes as UTF-8

        const json& imports = j["imports"];
        ASSERT_EQ(imports.size(), 2u);
        EXPECT_EQ(imports[0]["dll"], "KERNEL32.DLL");
        EXPECT_EQ(imports[0]["functions"][0]["name"], "ExitProcess");
        // By ordinal: named the same in either layout.
        EXPECT_EQ(imports[0]["functions"][1]["name"], "Ordinal 16");
        // The same ordinal import has a thunk value only in PE32+; in PE32 it is null, which the
        // text output shows as a dash.
        if (pe64) {
            EXPECT_EQ(imports[0]["functions"][1]["thunk"], 0x10);
        } else {
            EXPECT_EQ(imports[0]["functions"][1]["thunk"], nullptr);
        }
        EXPECT_EQ(imports[1]["dll"], "LIB\u00E9.DLL");
        EXPECT_EQ(imports[1]["functions"][0]["name"], "caf\u00E9");

        ASSERT_EQ(j["exports"].size(), 1u);
        EXPECT_EQ(j["exports"][0]["ordinal"], 1);
        EXPECT_EQ(j["exports"][0]["functionRva"], 0x1000);
        EXPECT_EQ(j["exports"][0]["name"], "Exported");
    }
}

TEST(CliInfo, TextShowsEveryRowAndEscapesNames)
{
    TempDir dir;
    auto b = fixture(false);
    // ESC [2J clears a terminal's screen, so a name printed raw could wipe the output. It must
    // appear as the visible text \x1B[2J.
    b.imports({{"evil.dll", {{"a\x1b[2Jb", 0}}}});
    const std::string path = dir.write("a.exe", b.build());
    const CliRun r = info(path, false);
    ASSERT_EQ(r.status, 0);
    for (const char* want : {"Architecture: x32", "Entry Point:", "e_magic", "4D5A", "5A4D",
                             "Signature", "50450000", "00004550", ".NET MetaDataSize",
                             "d\u00E9j\u00E0", "EVIL.DLL", "a\\x1B[2Jb", "Exported"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos); // no raw escape reaches the terminal
}

// An import by ordinal is named by its ordinal in decimal, in either layout, with its thunk.
TEST(CliInfo, TextNamesAnImportByOrdinal)
{
    TempDir dir;
    const struct {
        bool pe64;
        const char* thunk;
    } cases[] = {
        {false, "    -"},
        {true, ":0000000000000010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pe64 ? "PE32+" : "PE32");
        const CliRun r = info(dir.write("a.exe", fixture(c.pe64).build()), false);
        ASSERT_EQ(r.status, 0) << r.err;
        // The name column is 36 wide, after the four spaces of a function row.
        const std::string name = "    Ordinal 16";
        // "    Ordinal 16" is 14 characters, so 26 spaces pad it to 40, the indent of 4 plus the
        // column of 36. The newlines in the search below pin the whole row.
        const std::string line = name + std::string(40 - name.size(), ' ') + c.thunk;
        EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << r.out;
    }
}

// A file whose sections' raw data runs past its end (a build cut short) is described as far as
// it goes, and the summary says by how much beneath its values, which stay as they are.
TEST(CliInfo, TextSaysWhenTheFileIsCutShort)
{
    TempDir dir;
    const Bytes whole = fixture(false).build();
    // Dropping 0x123 bytes from the end leaves the headers intact but takes away raw data that the
    // section table still claims.
    const Bytes cut(whole.begin(), whole.end() - 0x123);
    const CliRun wholeRun = info(dir.write("whole.exe", whole), false);
    const CliRun cutRun = info(dir.write("cut.exe", cut), false);
    ASSERT_EQ(wholeRun.status, 0) << wholeRun.err;
    ASSERT_EQ(cutRun.status, 0) << cutRun.err;

    // The summary: from its heading up to the blank line before the header fields.
    const auto summary = [](const std::string& out) {
        const auto from = out.find("\nSummary\n");
        const auto to = out.find("\n\nHeader fields\n");
        // Without both markers the whole output is returned, so a failed comparison shows what was
        // really printed.
        return from == std::string::npos || to == std::string::npos ? out
                                                                    : out.substr(from, to - from);
    };
    const auto hex8 = [](std::size_t n) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%08zX", n);
        return std::string(buf);
    };
    // The expected summary is made from the whole file's, with the file size replaced and one line
    // appended, so a change in any other value fails the test.
    std::string want = summary(wholeRun.out);
    EXPECT_EQ(want.find("Cut short"), std::string::npos);
    const std::string fileSize = "  File Size:      " + hex8(whole.size());
    ASSERT_NE(want.find(fileSize), std::string::npos) << want;
    want.replace(want.find(fileSize), fileSize.size(), "  File Size:      " + hex8(cut.size()));
    // The extracted summary stops before its final newline, hence the leading one here. 0x123 is
    // 256 + 32 + 3 = 291.
    want += "\n  Cut short: the sections' raw data runs 0x123 (291) bytes past the end of the file";
    EXPECT_EQ(summary(cutRun.out), want);

    // What the file holds is listed as for the whole file, and its JSON is written as well.
    EXPECT_NE(cutRun.out.find("\nExports\n  Ordinal  Function RVA  Name RVA  Name\n  0001 "),
              std::string::npos);
    const CliRun cutJson = info(dir.path() + "/cut.exe", true);
    ASSERT_EQ(cutJson.status, 0) << cutJson.err;
    EXPECT_EQ(json::parse(cutJson.out)["fileSize"].get<std::uint64_t>(), cut.size());
}

// Each error names the file it is about, and why, on one line of standard error.
TEST(CliInfo, ErrorsNameTheFileAndGoToStandardErrorWithStatusTwo)
{
    TempDir dir;
    struct Case {
        std::string path, why;
    };
    const Case cases[] = {
        {dir.path() + "/missing.exe", "does not exist"},
        {dir.path(), "is a directory"},
        {dir.write("x.txt", Bytes{'h', 'i', '\n'}), "No valid PE File"},
        {dir.write("empty.exe", Bytes{}), "is empty"},
    };
    for (const auto& c : cases) {
        // Asking for JSON changes nothing on failure: the error is still a plain line and standard
        // output stays empty, so a consumer never gets partial JSON.
        for (bool asJson : {false, true}) {
            const CliRun r = info(c.path, asJson);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "twinscope-cli: " + c.path + ": " + c.why + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

// Needs the executable to be present at TWINSCOPE_CLI_PATH.
TEST(CliInfo, ExecutableHelpAndExitStatus)
{
    const CliRun help = runProcess("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("info"), std::string::npos);
    const CliRun infoHelp = runProcess("info --help");
    EXPECT_NE(infoHelp.out.find("--json"), std::string::npos);
    EXPECT_EQ(runProcess("").status, 2);
    const CliRun missing = runProcess("info /nonexistent/file.exe");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "twinscope-cli: /nonexistent/file.exe: does not exist\n");
    // An unknown command is named, and the commands there are are listed.
    const CliRun bogus = runProcess("bogus a.exe");
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.err, "twinscope-cli: 'bogus' is not a command; the commands are info, diff, report, "
                         "map, noise, changes and tree (twinscope-cli --help says more)\n");
    // The test creates neither a nor b, so the bad number must be reported rather than a missing
    // file.
    for (const char* negative : {"diff a b --max -1", "report a b --max-blocks -5"}) {
        const CliRun r = runProcess(negative);
        EXPECT_EQ(r.status, 2) << negative;
        EXPECT_NE(r.err.find("expected a whole number, 0 or more"), std::string::npos) << r.err;
    }
    const CliRun version = runProcess("--version");
    // The literals are joined at compile time, so TWINSCOPE_VERSION must be defined as a quoted
    // string.
    EXPECT_EQ(version.out, "twinscope-cli " TWINSCOPE_VERSION "\n");

    TempDir dir;
    const std::string path = dir.write("a.exe", fixture(true).build());
    const CliRun ok = runProcess("info --json '" + path + "'");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(json::parse(ok.out)["arch"], "x64");
}

TEST(TextOut, Latin1AndControlCharacters)
{
    EXPECT_EQ(cli::latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
    // Control characters, including those from 0x80 up such as 0x85, become \xNN. The backslash is
    // escaped too, so a name that contains the text \x09 can't be mistaken for an escaped tab. The
    // printable FF becomes UTF-8.
    EXPECT_EQ(cli::printable("a\tb\x7F\x85\\\xFF"), "a\\x09b\\x7F\\x85\\x5C\xC3\xBF");
    // A UTF-8 path stays as typed; one that is not UTF-8 is shown byte by byte.
    EXPECT_EQ(cli::printablePath("/tmp/caf\xC3\xA9/a.exe"), "/tmp/caf\xC3\xA9/a.exe");
    // The lone E9 makes the path invalid UTF-8, so it is read as Latin-1 and becomes C3 A9, while
    // the newline is escaped to keep the message on one line.
    EXPECT_EQ(cli::printablePath("/tmp/caf\xE9\n.exe"), "/tmp/caf\xC3\xA9\\x0A.exe");
    // C0 AF is a two-byte form of '/', which UTF-8 forbids, so each byte is converted separately:
    // C0 to C3 80 and AF to C2 AF.
    EXPECT_EQ(cli::printablePath("/tmp/\xC0\xAF.exe"), "/tmp/\xC3\x80\xC2\xAF.exe"); // overlong
}
