/*
 * Runs the comparing commands on small executables built in a temporary folder, and checks their
 * exit status, their output and the files they leave behind. Most tests call the command functions
 * directly through wrappers that capture both streams; one runs the built program to check names
 * relative to its working folder. The statuses mean the same throughout: 0 when nothing differs, 1
 * when something does, 2 for trouble. Tests often reuse one options object and change a field
 * between runs, so the order of steps matters. JSON reports are checked against a table of shapes
 * by a recursive walk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <sstream>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "cli/CompareCommands.h"
#include "cli/MapCommand.h"
#include "core/pe/HexText.h"
#include "support/CodePair.h"
#include "support/RunProgram.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using nlohmann::json;

namespace {

// Reads in binary so that the report's "\r\n" line ends arrive unchanged. A missing file gives an
// empty string, not a failure, so callers compare the contents or check that the file exists.
std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What one run left behind. A status of -1 means that the run itself could not be made or did not
// end normally; no expected status equals it. Helpers that run a separate process leave `out`
// empty.
struct CmdRun {
    int status;
    std::string out, err;
};

// Takes the options by value, so a test can keep altering its own copy between runs. The streams
// are captured apart because the tests check which of the two a message goes to.
CmdRun diff(cli::DiffOptions o)
{
    std::ostringstream out, err;
    const int status = cli::runDiff(o, out, err);
    return {status, out.str(), err.str()};
}

// `out` receives the report only when the output is "-"; otherwise the report goes to a file, and
// the news about it goes to `err`.
CmdRun report(cli::ReportOptions o)
{
    std::ostringstream out, err;
    const int status = cli::runReport(o, out, err);
    return {status, out.str(), err.str()};
}

// Offsets are file offsets. The first patch turns 8B4508, mov eax, [ebp+08h], into 8D4508, lea
// eax, [ebp+08h]. The second lands at 0x281 + 0x180 = 0x401, far enough away to be reported as a
// difference of its own.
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
    // The heading gives file offsets, but the rows show virtual addresses unless told otherwise.
    // The code section starts at 0x200 in the file and at 00401000 in memory, so offset 0x281
    // becomes 00401081. The star marks a differing row.
    EXPECT_NE(text.out.find("* 00401081: 8B4508"), std::string::npos);
    EXPECT_NE(text.out.find("* 00401081: 8D4508"), std::string::npos);
    EXPECT_EQ(text.err, ""); // the end of the pass is not news after differences

    o.json = true;
    o.offsets = true;
    const CmdRun js = diff(o);
    EXPECT_EQ(js.status, 1);
    // One document, one difference a line between its head and its end.
    const json doc = json::parse(js.out);
    // One line opens the document, each of the two differences takes one, and one line closes it:
    // 4 line ends.
    EXPECT_EQ(std::count(js.out.begin(), js.out.end(), '\n'), 4);
    EXPECT_EQ(doc["count"], 2);
    const json& objects = doc["differences"];
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]["first"]["offset"], 0x281);
    EXPECT_EQ(objects[0]["second"]["section"], ".text");
    // 24 rows of context, indexes 0 to 23, come before the differing one. With `offsets` set, its
    // address is the file offset 0x281 instead of 0x401081.
    const json& row = objects[0]["first"]["rows"][24];
    EXPECT_EQ(row["address"], 0x281);
    EXPECT_EQ(row["bytes"], "8B4508");
    EXPECT_EQ(row["highlight"], true);

    // The limit cuts the listing short but not the verdict: the status is still 1, and nothing is
    // said on standard error.
    o.max = 1;
    o.json = false;
    const CmdRun one = diff(o);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out.find("Difference 2"), std::string::npos);
    EXPECT_EQ(one.err, "");

    // With nothing to list, standard output stays empty and the news goes to standard error, so a
    // reader of the output never mistakes the message for a difference.
    o.second = a;
    o.max = 0;
    const CmdRun same = diff(o);
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "Comparing...: Difference is not found\n");
}

TEST(CliDiff, TroubleExitsTwo)
{
    TempDir dir;
    const auto a = dir.write("a.exe", codeFile(false, 0x800, {}));
    const auto wide = dir.write("w.exe", codeFile(true, 0x800, {}));
    const auto other = dir.write("o.exe", codeFile(false, 0x800, {{0x300, {0xCC}}}, 0x10000000));
    // `second` is compared with a.exe. No `range` means that the option is not given, and `err`
    // need only be part of standard error.
    struct Case {
        std::string second;
        std::optional<std::string> range;
        std::string err;
    };
    // Range numbers are hexadecimal. Malformed ones are refused for their form: a missing part, a
    // start of 0, a size of 9 digits, a start of 17. Well-formed ones that run past the end are
    // refused for their size. FFFFFFFFFFFFFFFF plus 10 would wrap round to F in 64 bits, and must
    // still count as too large.
    const Case cases[] = {
        {wide, std::nullopt, "twinscope-cli: The files of different architecture! (x32 against x64)\n"},
        {dir.path() + "/missing.exe", std::nullopt, "twinscope-cli: " + dir.path() + "/missing.exe: does not exist\n"},
        {other, "200:200:zz", "twinscope-cli: --range: expected S1:S2:SIZE"},
        {other, "200:200", "--range: expected S1:S2:SIZE"},
        {other, "200:0:10", "--range: expected S1:S2:SIZE"},
        {other, "200:200:123456789", "--range: expected S1:S2:SIZE"},
        {other, "200:200:FFFFFF", "twinscope-cli: --range: Too much size range"},
        // Starts of up to 16 digits are read (this one lies past the end); a size of 8.
        {other, "100000000:200:10", "twinscope-cli: --range: Too much size range"},
        {other, "FFFFFFFFFFFFFFFF:200:10", "twinscope-cli: --range: Too much size range"},
        {other, "10000000000000000:200:10", "--range: expected S1:S2:SIZE"},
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
    // The range runs from 100 to 100 + 400 = 500, so the patched byte at 300 lies inside it and is
    // the first difference found.
    o.first = a;
    o.second = other;
    o.range = "100:100:400"; // the first section's raw offset (200) is skipped from there
    const CmdRun ranged = diff(o);
    EXPECT_EQ(ranged.status, 1) << ranged.err;
    EXPECT_NE(ranged.out.find("Difference 1 at 00000300"), std::string::npos);
}

// One output path serves the whole test: the report is written there first, and the later runs
// that abandon it or find nothing start with that file in place.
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
    // The path as given, not only its name.
    EXPECT_EQ(written.err, "Comparing...: Differences are successfully saved in file '" + *o.output + "'\n");
    const std::string text = contentsOf(*o.output); // (closed again: Windows removes no open file)
    // `rfind` with position 0 asks whether the text starts with the heading. Five blanks, the 5
    // letters of a.exe and 64 more blanks put the second name at column 74, counted from 0.
    EXPECT_EQ(text.rfind("     a.exe" + std::string(64, ' ') + "b.exe\r\n\r\n", 0), 0u);

    // "-o -" writes the same report to standard output, and leaves no file; "-o ''" is refused.
    for (const char* format : {"text", "json"}) {
        // A copy, so that `o` keeps its file name for the later steps. The message about a saved
        // file must not appear when the report is piped.
        cli::ReportOptions toOut = o;
        toOut.output = "-";
        toOut.format = format;
        const CmdRun piped = report(toOut);
        EXPECT_EQ(piped.status, 1) << piped.err;
        EXPECT_EQ(piped.err, "");
        if (std::string(format) == "text")
            EXPECT_EQ(piped.out, text);
        else
            EXPECT_EQ(json::parse(piped.out)["blockCount"], 2);
    }
    cli::ReportOptions unnamed = o;
    // An empty name is not the same as no name: leaving the option unset selects the default name,
    // while an empty string is refused.
    unnamed.output = "";
    const CmdRun refused = report(unnamed);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "twinscope-cli: -o: the report's file name is empty (leave -o out for the default name, "
                           "or give - for standard output)\n");

    // The report from the first run is still on disk, so this also checks that an abandoned run
    // removes the earlier file and leaves no out-of-date report behind.
    o.maxBlocks = 1; // two differences: abandoned, no file remains
    const CmdRun abandoned = report(o);
    EXPECT_EQ(abandoned.status, 2);
    EXPECT_FALSE(std::filesystem::exists(*o.output));

    o.maxBlocks = 1024;
    o.second = a;
    const CmdRun same = report(o);
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.err, "Comparing...: Differences is not found\n");
}

namespace {

// A build and a copy of it whose file header says it was linked at another time.
std::pair<Bytes, Bytes> headerOnlyPair()
{
    const Bytes a = codeFile(false, 0x800, {});
    Bytes b = a;
    // The PE signature starts at 0x40. Its 4 bytes, then 2 for the machine and 2 for the number of
    // sections, put the stamp at 0x48, the offset that `diff` reports for it.
    put32(b, 0x40 + 8, 0x12345678); // TimeDateStamp
    return {a, b};
}

} // namespace

// Exit 0 means that nothing differs, skipped bytes included: files that differ only in their
// headers are told apart, and --include-header shows how.
TEST(CliCompare, FilesDifferingOnlyInTheirHeadersAreNotTheSame)
{
    TempDir dir;
    const auto [bytesA, bytesB] = headerOnlyPair();
    const auto a = dir.write("a.exe", bytesA);
    const auto b = dir.write("b.exe", bytesB);
    // The three commands share this sentence word for word; only `report` adds that no report is
    // written.
    const std::string said = "twinscope-cli: the files differ only in the bytes before the first "
                             "section (the PE headers), which are skipped; --include-header shows them";

    cli::DiffOptions d;
    d.first = a;
    d.second = b;
    // Standard output is empty and yet the status is 1: the message on standard error is the only
    // sign of why the run did not exit 0.
    const CmdRun skipped = diff(d);
    EXPECT_EQ(skipped.status, 1);
    EXPECT_EQ(skipped.out, "");
    EXPECT_EQ(skipped.err, said + "\n");

    d.includeHeader = true;
    const CmdRun shown = diff(d);
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.out.find("Difference 1 at 00000048 / 00000048    [PE Header] | [PE Header]"),
              std::string::npos);

    cli::ReportOptions r;
    r.first = a;
    r.second = b;
    r.output = dir.path() + "/r.txt";
    // A report would have no blocks to show, so none is written, but the status stays 1 because
    // the files do differ.
    const CmdRun report1 = report(r);
    EXPECT_EQ(report1.status, 1);
    EXPECT_EQ(report1.err, said + "; no report is written\n");
    EXPECT_FALSE(std::filesystem::exists(*r.output));

    cli::MapOptions m;
    m.first = a;
    m.second = b;
    std::ostringstream mapOut, mapErr;
    EXPECT_EQ(cli::runMap(m, mapOut, mapErr), 1);
    EXPECT_EQ(mapErr.str(), said + "\n");

    // Identical headers: nothing differs anywhere.
    d.second = a;
    // The headers are skipped again here. With identical files even that mode must give 0, so the
    // status 1 above came from the skipped bytes and not from the skipping.
    d.includeHeader = false;
    EXPECT_EQ(diff(d).status, 0);
    m.second = a;
    std::ostringstream sameOut, sameErr;
    EXPECT_EQ(cli::runMap(m, sameOut, sameErr), 0);
}

// Two builds of one source differing only in their link time and checksum: `noise` lists both
// fields with their values; `diff` names the field of each difference, and with --ignore-noise
// it and `report` find nothing and say how much they passed over, even with the headers compared.
TEST(CliNoise, ListsTheNoiseAndHidesItOnRequest)
{
    TempDir dir;
    const Bytes older = codeFile(false, 0x800, {});
    Bytes newer = older;
    put32(newer, 0x40 + 8, 0x6B1F43EE);
    // CheckSum stands 64 bytes into the optional header, after the 4-byte signature and the
    // 20-byte file header: 4 + 20 + 64 = 88, and 0x40 + 88 = 0x98.
    put32(newer, 0x40 + 88, 0x0004F466);
    const auto a = dir.write("a.exe", older);
    const auto b = dir.write("b.exe", newer);

    cli::NoiseOptions n{a, b, false};
    std::ostringstream out, err;
    EXPECT_EQ(cli::runNoise(n, out, err), 1);
    // The older build's stamp is put together from its four bytes, lowest first, so the test does
    // not depend on which stamp `codeFile` writes. The checksum starts out as zero, so its first
    // value is 00000000.
    EXPECT_EQ(out.str(),
              "Build noise that differs: 2\n"
              "  Kind                              Offset 1  Offset 2  Value 1                           Value 2\n"
              "  file header TimeDateStamp         00000048  00000048  " + pe::hexUpper(older[0x48] | older[0x49] << 8 | older[0x4A] << 16 | std::uint32_t(older[0x4B]) << 24, 8) + "                          6B1F43EE\n"
              "  optional header CheckSum          00000098  00000098  00000000                          0004F466\n");
    n.json = true;
    std::ostringstream jsonOut, jsonErr;
    EXPECT_EQ(cli::runNoise(n, jsonOut, jsonErr), 1);
    const json j = json::parse(jsonOut.str());
    ASSERT_EQ(j["noise"].size(), 2u);
    EXPECT_EQ(j["noise"][1]["kind"], "optional header CheckSum");
    // Offsets are JSON numbers, while values are strings of hexadecimal digits that keep their
    // leading zeros.
    EXPECT_EQ(j["noise"][1]["offset2"], 0x98);
    EXPECT_EQ(j["noise"][1]["value2"], "0004F466");
    n.second = a;
    std::ostringstream sameOut, sameErr;
    EXPECT_EQ(cli::runNoise(n, sameOut, sameErr), 0);

    cli::DiffOptions d;
    d.first = a;
    d.second = b;
    d.includeHeader = true;
    const CmdRun shown = diff(d);
    EXPECT_EQ(shown.status, 1);
    // The field name must stand on the line directly below the heading, once for each file.
    EXPECT_NE(shown.out.find("Difference 1 at 00000048 / 00000048    [PE Header] | [PE Header]\n"
                             "  file header TimeDateStamp | file header TimeDateStamp\n"),
              std::string::npos) << shown.out;
    d.json = true;
    const json first = json::parse(diff(d).out)["differences"][0];
    EXPECT_EQ(first["second"]["meaning"], "file header TimeDateStamp");
    d.json = false;
    // The headers are still being compared here, so both differences are found and then hidden.
    // Unlike skipped header bytes, which give 1, hidden noise leaves the status at 0; the count on
    // standard error is what tells of it.
    d.ignoreNoise = true;
    const CmdRun hidden = diff(d);
    EXPECT_EQ(hidden.status, 0);
    EXPECT_EQ(hidden.out, "");
    EXPECT_NE(hidden.err.find("2 differences in build noise hidden\n"), std::string::npos) << hidden.err;

    cli::ReportOptions r;
    r.first = a;
    r.second = b;
    r.includeHeader = true;
    r.ignoreNoise = true;
    r.output = dir.path() + "/r.txt";
    const CmdRun reported = report(r);
    EXPECT_EQ(reported.status, 0);
    EXPECT_NE(reported.err.find("2 differences in build noise hidden\n"), std::string::npos) << reported.err;
    // With both differences hidden there is nothing to report, so no file may appear.
    EXPECT_FALSE(std::filesystem::exists(*r.output));
}

TEST(CliReport, TooManyBlocksSaysHowManyAndHowToLiftTheLimit)
{
    TempDir dir;
    std::vector<Patch> many;
    // The offsets run from 0x281 up to but not including 0x881 in steps of 0x60, which makes 0x600
    // / 0x60 = 16 patches, each a block of its own.
    for (std::uint32_t at = 0x281; at < 0x281 + 0x600; at += 0x60)
        many.push_back({at, {0xCC}});
    cli::ReportOptions o;
    o.first = dir.write("a.exe", codeFile(false, 0x800, {}));
    o.second = dir.write("b.exe", codeFile(false, 0x800, many));
    o.output = dir.path() + "/r.txt";
    o.maxBlocks = 3;
    const CmdRun r = report(o);
    EXPECT_EQ(r.status, 2);
    // The message gives the full 16 and not the 4 at which the limit of 3 is already broken, so
    // the counting has to go on after the limit is passed.
    EXPECT_EQ(r.err, "twinscope-cli: the report is not written: it would hold 16 difference blocks, "
                     "more than the limit of 3 (--max-blocks 0 lifts the limit)\n");
    o.maxBlocks = 0;
    EXPECT_EQ(report(o).status, 1);
}

// The last byte of a file differs: each side shows it in a highlighted row, and the text ends
// with the dump lines holding the differing bytes, marked.
TEST(CliDiff, ADifferenceInTheLastByteIsShown)
{
    TempDir dir;
    Bytes a = codeFile(true, 0x800, {});
    // The extra bytes belong to no section, so this also covers data after the last one. Ending on
    // a full dump line puts the last byte in column 15, which the expected text below relies on.
    a.insert(a.end(), 96, 0x00); // after the sections, up to a dump line's end
    Bytes b = a;
    b.back() = 0x41;
    cli::DiffOptions o;
    o.first = dir.write("a.exe", a);
    o.second = dir.write("b.exe", b);
    o.json = true;
    o.max = 1;
    const CmdRun js = diff(o);
    EXPECT_EQ(js.status, 1);
    const json j = json::parse(js.out)["differences"][0];
    for (const char* side : {"first", "second"}) {
        const json& rows = j[side]["rows"];
        ASSERT_FALSE(rows.empty());
        // The differing byte is the last of the file, so no context can follow it: the highlighted
        // row must be the final one.
        const json& last = rows.back();
        EXPECT_EQ(last["highlight"], true) << side;
        EXPECT_EQ(last["bytes"], std::string(side) == "first" ? "00" : "41") << side;
    }
    o.json = false;
    const CmdRun text = diff(o);
    EXPECT_EQ(text.err, "");
    // Everything from the first dump line to the end of the output is compared, so text printed
    // after the dump would fail the test as well.
    const std::size_t at = text.out.find("  first   ");
    ASSERT_NE(at, std::string::npos) << text.out;
    const std::string dumpLines = text.out.substr(at);
    const std::string offset = pe::hexUpper((a.size() - 1) & ~std::size_t{15}, 8);
    // The carets are placed by counting from the end of the 10-character label. The offset and a
    // blank take 9 places and each byte 3, so byte 15 starts at 9 + 45 = 54. The text column
    // starts at 58, so its last character is at 73, which is 17 blanks after the two carets.
    const std::string want =
        "  first   " + offset + " 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 00  ................\n"
        "          " + std::string(54, ' ') + "^^" + std::string(17, ' ') + "^\n"
        "  second  " + offset + " 00 00 00 00 00 00 00 00-00 00 00 00 00 00 00 41  ...............A\n"
        "          " + std::string(54, ' ') + "^^" + std::string(17, ' ') + "^\n\n";
    EXPECT_EQ(dumpLines, want);
}

// Rows with long instruction texts or opcode bytes widen the columns of their page, so the
// "|" between the two files stands in one column on every row.
TEST(CliDiff, TheSeparatorStaysInOneColumn)
{
    TempDir dir;
    // A 12-byte instruction with a long text on one side.
    const Patch longOne = {0x281, {0xC7, 0x84, 0x88, 0x00, 0x01, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x90}};
    cli::DiffOptions o;
    // Only the first file holds the long instruction, a mov of a 32-bit constant to
    // [eax+ecx*4+100h], so the column left of the bar has to widen for the whole page.
    o.first = dir.write("a.exe", codeFile(false, 0x800, {longOne}));
    o.second = dir.write("b.exe", codeFile(false, 0x800, {}));
    const CmdRun r = diff(o);
    std::istringstream lines(r.out);
    std::string line;
    // Unset until the first listing row is met; that row's column then becomes the measure for the
    // rest.
    std::optional<std::size_t> column;
    int rows = 0;
    while (std::getline(lines, line)) {
        // Listing rows start with "* " when they differ, or with two blanks and the leading 0 of
        // an address. Headings, dump lines and blank lines match neither and are passed over.
        if (line.rfind("* ", 0) != 0 && line.rfind("  0", 0) != 0)
            continue; // not a listing row
        const std::size_t bar = line.find(" |");
        ASSERT_NE(bar, std::string::npos) << line;
        if (!column)
            column = bar;
        EXPECT_EQ(bar, *column) << line;
        ++rows;
    }
    // Guards the loop above: if the row format changed and no line matched, the column check would
    // pass without having looked at anything.
    EXPECT_GT(rows, 30);
}

namespace {

#ifndef _WIN32
// Runs a report as a user who may not write to folders of root's: a read-only folder is
// only read-only to such a user.
CmdRun reportUnprivileged(const cli::ReportOptions& o)
{
    // Only root ignores folder permissions, so another user can run the report directly.
    if (::geteuid() != 0)
        return report(o);
    // The child's standard error comes back through this pipe and its status through its exit
    // code; memory written in the child is not seen by the parent.
    int fds[2];
    if (::pipe(fds) != 0)
        return {-1, "", ""};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The order matters: once the user id is given up, the process may no longer change its
        // groups. Status 99 is none of the command's own, so a failure here cannot pass for a
        // result.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        const CmdRun r = report(o);
        // The message is written before `_exit`, which ends the child without running destructors
        // or exit handlers. The temporary folder and the test run thus stay the parent's alone.
        [[maybe_unused]] const ssize_t n = ::write(fds[1], r.err.data(), r.err.size());
        ::_exit(r.status);
    }
    ::close(fds[1]);
    // The parent has closed its own writing end by now; otherwise the loop would never see the end
    // of the data. Reading comes before waiting, so a child blocked on a full pipe cannot hold up
    // both processes.
    std::string err;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        err.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", err};
}

#endif


} // namespace

// Where the report goes: never over one of the compared files, never a folder, through a
// link to the file it leads to in every outcome, under any valid name, and an earlier report
// that cannot be replaced or removed stays intact and is said to be out of date.
TEST(CliReport, TargetsAreNeverHarmed)
{
    namespace fs = std::filesystem;
    TempDir dir;
    // The read-only cases may run as another user, who has to be able to enter this folder and
    // read what is in it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const Bytes bytesA = codeFile(false, 0x800, {});
    const Bytes bytesB = codeFile(false, 0x800, kTwo);
    const std::string earlier = "an earlier report\n";
    // The opening of a text report. Finding it at the start of a file tells a new report from the
    // text of `earlier`.
    const std::string header = "     a.exe";

    struct Case {
        const char* what;
        bool differ;                                             // a against b, or a against a
        std::function<std::string(const std::string&)> target;  // made in the case's folder
        int status;
        std::string err;                                         // a part of standard error
        // Called after the run with the case's folder and the target path, to look at what the run
        // left on disk.
        std::function<void(const std::string&, const std::string&)> check;
        // Comes last and has a default, so only the cases that need it have to give it.
        bool readOnlyFolder = false;
    };
    // Compares both inputs byte for byte, since a report written through another name for a file
    // would overwrite the file itself.
    auto unchanged = [&](const std::string& folder, const std::string&) {
        EXPECT_EQ(contentsOf(folder + "/a.exe"), std::string(bytesA.begin(), bytesA.end()));
        EXPECT_EQ(contentsOf(folder + "/b.exe"), std::string(bytesB.begin(), bytesB.end()));
    };
    // Used only by cases that are left out on Windows, hence the attribute that keeps the compiler
    // quiet there.
    [[maybe_unused]] auto earlierAt = [&](const std::string& path) {
        std::ofstream(path, std::ios::binary) << earlier;
        return path;
    };
    auto emptyFolder = [](const std::string& f) {
        fs::create_directory(f + "/out");
        return f + "/out";
    };
    [[maybe_unused]] auto linkToEarlier = [&](const std::string& f) {
        earlierAt(f + "/old.txt");
        // The link's target is relative and is resolved from the folder that holds the link, so it
        // leads to the file just written beside it.
        fs::create_symlink("old.txt", f + "/link.txt");
        return f + "/link.txt";
    };
    // Each case says how to make its target, the status and message to expect, and what must hold
    // on disk afterwards. The order of the initialisers follows the fields of `Case`.
    const std::vector<Case> cases = {
        {"an input by its own name", true, [](const std::string& f) { return f + "/a.exe"; }, 2,
         "a.exe: is one of the two files being compared; no report is written", unchanged},
        {"an input by a hard link", true,
         [](const std::string& f) {
             // A hard link is a second name for the same file, with nothing in its path to show
             // it. Comparing path strings would miss it and let the report overwrite b.exe.
             fs::create_hard_link(f + "/b.exe", f + "/hard.txt");
             return f + "/hard.txt";
         },
         2, "is one of the two files being compared", unchanged},
#ifndef _WIN32 // links, FIFOs and POSIX permissions
        {"an input by a symbolic link", true,
         [](const std::string& f) {
             fs::create_symlink("b.exe", f + "/soft.txt");
             return f + "/soft.txt";
         },
         2, "is one of the two files being compared", unchanged},
#endif
        {"an empty folder, differences", true, emptyFolder,
         2, "out: is a directory; no report is written",
         [](const std::string&, const std::string& t) { EXPECT_TRUE(fs::is_directory(t)); }},
        {"an empty folder, no difference", false, emptyFolder,
         2, "is a directory", [](const std::string&, const std::string& t) { EXPECT_TRUE(fs::is_directory(t)); }},
#ifndef _WIN32 // links, FIFOs and POSIX permissions
        {"a link to an earlier report, differences", true, linkToEarlier,
         1, "",
         [&](const std::string& f, const std::string& t) {
             // The link itself must survive: the report replaces the file behind it, not the link.
             EXPECT_TRUE(fs::is_symlink(t));
             EXPECT_EQ(contentsOf(f + "/old.txt").rfind(header, 0), 0u);
         }},
        {"a link to an earlier report, no difference", false, linkToEarlier,
         0, "Differences is not found",
         [&](const std::string& f, const std::string& t) {
             // Removing an out-of-date report works through the link too: the file behind it goes,
             // and the link is left leading nowhere.
             EXPECT_TRUE(fs::is_symlink(t));
             EXPECT_FALSE(fs::exists(f + "/old.txt")); // no out-of-date report behind the link
         }},
        {"a dangling link", true,
         [](const std::string& f) {
             // new.txt does not exist yet, so the report has to be created at the place the link
             // points to.
             fs::create_symlink("new.txt", f + "/link.txt");
             return f + "/link.txt";
         },
         1, "",
         [&](const std::string& f, const std::string& t) {
             EXPECT_TRUE(fs::is_symlink(t));
             EXPECT_EQ(contentsOf(f + "/new.txt").rfind(header, 0), 0u);
         }},
        {"a path through a linked folder and back up", true,
         [](const std::string& f) {
             fs::create_directories(f + "/a/b/c");
             fs::create_directory_symlink("a/b/c", f + "/sub");
             // The system follows `sub` to a/b/c first and only then goes up, which gives
             // a/b/r.txt. Cancelling "sub/.." in the text of the path would give r.txt in the
             // case's folder instead, which the check rules out.
             return f + "/sub/../r.txt"; // the folder above c, where the system takes it
         },
         1, "",
         [&](const std::string& f, const std::string&) {
             EXPECT_EQ(contentsOf(f + "/a/b/r.txt").rfind(header, 0), 0u);
             EXPECT_FALSE(fs::exists(f + "/r.txt"));
         }},
        {"a named pipe", false,
         [](const std::string& f) {
             ::mkfifo((f + "/pipe").c_str(), 0600);
             // Opening a pipe for writing waits until something reads from it, so the refusal has
             // to come before the target is opened, or the test would hang.
             return f + "/pipe";
         },
         2, "pipe: is not a regular file; no report is written",
         [](const std::string&, const std::string& t) { EXPECT_TRUE(fs::is_fifo(t)); }},
#endif
        {"a name of 250 characters", true,
         [](const std::string& f) { return f + "/" + std::string(246, 'r') + ".txt"; }, 1, "",
         [&](const std::string&, const std::string& t) { EXPECT_EQ(contentsOf(t).rfind(header, 0), 0u); }},
#ifndef _WIN32 // links, FIFOs and POSIX permissions
        {"a read-only folder, differences", true,
         [&](const std::string& f) { return earlierAt(f + "/r.txt"); }, 2,
         "r.txt: cannot write the report: Permission denied",
         [&](const std::string&, const std::string& t) { EXPECT_EQ(contentsOf(t), earlier); }, true},
        {"a read-only folder, no difference", false,
         [&](const std::string& f) { return earlierAt(f + "/r.txt"); }, 0,
         "r.txt: the earlier report could not be removed (Permission denied) and is out of date",
         [&](const std::string&, const std::string& t) { EXPECT_EQ(contentsOf(t), earlier); }, true},
#endif
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a folder of its own, so links and reports left by one cannot affect the
        // next.
        const std::string folder = dir.path() + "/case" + std::to_string(n++);
        fs::create_directory(folder);
        // `write` takes a name relative to the temporary folder, so that folder's path and the
        // slash after it are cut off: what is passed is "case0/a.exe", not the full path.
        dir.write(folder.substr(dir.path().size() + 1) + "/a.exe", bytesA);
        dir.write(folder.substr(dir.path().size() + 1) + "/b.exe", bytesB);
        cli::ReportOptions o;
        o.first = folder + "/a.exe";
        o.second = folder + (c.differ ? "/b.exe" : "/a.exe");
        // The target is made only after both inputs are in place, because some cases link to them,
        // and before the folder becomes read-only, because they create files in it.
        o.output = c.target(folder);
        if (c.readOnlyFolder)
            fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
#ifdef _WIN32
        const CmdRun r = report(o);
#else
        const CmdRun r = c.readOnlyFolder ? reportUnprivileged(o) : report(o);
#endif
        // Write permission is given back before the checks, in every case, so that the folder can
        // be emptied when the test ends.
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        c.check(folder, *o.output);
        for (const auto& e : fs::directory_iterator(folder)) // nothing half-made stays behind
            EXPECT_NE(e.path().filename().string().rfind(".twinscope-", 0), 0u) << e.path();
    }
}

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace {

// What the JSON report's documentation promises, key by key: "number?" is a number or null (a
// blank row), "length?" null or the bytes only the longer file has, an array holds one shape
// for all its elements, and an object has exactly the keys listed.
const json kReportShape = json::parse(R"({
  "version": "number",
  "first": "file", "second": "file",
  "compared": {"start1": "number", "start2": "number", "size": "number", "headerExcluded": "bool",
               "noiseIgnored": "bool"},
  "lengthDifference": "length?",
  "blocks": [{"index": "number", "first": "side", "second": "side"}],
  "blockCount": "number", "headerSkipped": "bool", "skippedBytesDiffer": "bool", "noiseHidden": "number"
})");
// The shape behind the word "file". Each element of `differs` is a "cell", the name of one of the
// section's own columns.
const json kFileShape = json::parse(R"({
  "path": "string", "fileName": "string", "arch": "string", "fileSize": "number",
  "summary": {"baseOfCode": "value", "baseOfData": "value", "entryPoint": "value", "sizeOfCode": "value",
              "imageBase": "value", "fileSize": "value"},
  "sections": [{"name": "string", "virtualAddress": "number", "virtualSize": "number",
                "pointerToRawData": "number", "sizeOfRawData": "number", "characteristics": "number",
                "code": "bool", "differs": ["cell"]}]
})");
// The shape behind the word "side", one file's half of a block. A row's "va", "offset" and "name"
// may be null, but "bytes" and "text" are strings even in a blank row.
const json kSideShape = json::parse(R"({
  "offset": "number", "label": "string", "sectionName": "string", "meaning": "string",
  "rows": [{"va": "number?", "offset": "number?", "bytes": "string", "text": "string", "name": "string?",
            "highlight": "bool", "blank": "bool"}]
})");

// Walks a value and its shape together, and `where` grows into a path such as
// report.blocks[0].first.rows[2].va for the failure message. A shape that is a string names a
// kind, which is either checked at once or expanded into another shape. A failed ASSERT leaves
// only the current level, and the caller goes on with its next key.
void expectShape(const json& v, const json& shape, const std::string& where)
{
    SCOPED_TRACE(where);
    if (shape.is_object()) {
        ASSERT_TRUE(v.is_object());
        // Keys are checked both ways: this loop finds the ones that are missing, the next one
        // those that the documentation does not list.
        for (const auto& [key, inner] : shape.items()) {
            ASSERT_TRUE(v.contains(key)) << "missing " << key;
            expectShape(v[key], inner, where + "." + key);
        }
        for (const auto& [key, inner] : v.items())
            EXPECT_TRUE(shape.contains(key)) << "undocumented " << key;
    } else if (shape.is_array()) {
        ASSERT_TRUE(v.is_array());
        // The single element of the shape array stands for all elements of the value. An empty
        // array passes, so tests that need entries must check the size themselves.
        for (std::size_t i = 0; i < v.size(); ++i)
            expectShape(v[i], shape[0], where + "[" + std::to_string(i) + "]");
    } else {
        const std::string kind = shape;
        // Addresses are printed as 8 digits or as 16, in upper case; other lengths and lower-case
        // letters are refused.
        static const std::regex hex("[0-9A-F]{8}|[0-9A-F]{16}");
        if (kind == "length?") {
            if (!v.is_null())
                expectShape(v, json{{"longer", "string"}, {"from", "number"}, {"count", "number"},
                                    {"meaning", "string"}, {"text", "string"}},
                            where);
        } else if (kind == "string?") {
            EXPECT_TRUE(v.is_null() || v.is_string()) << v;
        } else if (kind == "number?") {
            // The parser stores whole numbers without a sign as unsigned, so a negative or
            // fractional number fails here.
            EXPECT_TRUE(v.is_null() || v.is_number_unsigned()) << v;
        } else if (kind == "file")
            expectShape(v, kFileShape, where);
        else if (kind == "side")
            expectShape(v, kSideShape, where);
        else if (kind == "value")
            expectShape(v, json{{"value", "number"}, {"text", "hex"}, {"differs", "bool"}}, where);
        else if (kind == "number")
            EXPECT_TRUE(v.is_number_unsigned()) << v;
        else if (kind == "bool")
            EXPECT_TRUE(v.is_boolean()) << v;
        else if (kind == "string")
            EXPECT_TRUE(v.is_string()) << v;
        else if (kind == "cell")
            EXPECT_TRUE(v.is_string() && (v == "name" || v == "virtualAddress" || v == "virtualSize" ||
                                          v == "pointerToRawData" || v == "sizeOfRawData" || v == "characteristics"))
                << v;
        else if (kind == "hex")
            EXPECT_TRUE(v.is_string() && std::regex_match(v.get<std::string>(), hex)) << v;
        else
            ADD_FAILURE() << "unknown shape " << kind;
    }
}

// A build, and one whose entry point, .data size, two code bytes and one export name differ;
// the code section's name and the export names are markup, as any bytes in a file may be.
Bytes markupBuild(bool second)
{
    PeBuilder b(false);
    // The entry point and the virtual size of .data exist only in the headers, so these two
    // changes show up in the summary and the section table but not as blocks.
    b.entryPoint(second ? 0x1010 : 0x1000);
    Bytes code = fillerCode(0x600);
    // The patches hold file offsets, while `code` starts at the section's first byte: 0x281 -
    // 0x200 gives index 0x81.
    if (second)
        for (const auto& p : kTwo)
            code[p.offset - kCodeRaw] = p.bytes[0];
    b.addSection({.name = "<i>\"&\x01", .data = std::move(code), .characteristics = 0x60000020});
    b.addSection({.name = ".data", .data = Bytes(0x200, 0x11), .characteristics = 0xC0000040,
                  .virtualSize = second ? 0x180u : 0x200u});
    // Both names have the same length, so nothing after them moves and they differ in one
    // character, 1 against 2. That keeps the change to a single block.
    b.exports({"x.dll", 1, {{second ? "<script>alert(2)</script>" : "<script>alert(1)</script>", 0x1000}}});
    return b.build();
}

// Reads in binary, so the length of the string is the size of the file; the check of the compared
// size depends on that.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(CliReport, JsonReportHasTheDocumentedKeysAndValues)
{
    TempDir dir;
    cli::ReportOptions o;
    o.first = dir.write("a.exe", markupBuild(false));
    o.second = dir.write("b.exe", markupBuild(true));
    o.output = dir.path() + "/r.json";
    o.format = "json";
    const CmdRun r = report(o);
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Comparing...: Differences are successfully saved in file '" + *o.output + "'\n");
    const json j = json::parse(fileText(*o.output)); // throws, failing the test, when not JSON
    expectShape(j, kReportShape, "report");

    EXPECT_EQ(j["first"]["path"], o.first);
    EXPECT_EQ(j["second"]["fileName"], "b.exe");
    EXPECT_EQ(j["first"]["arch"], "x32");
    // A difference is flagged on both sides, so the same expectations hold for the first file and
    // the second.
    for (const char* side : {"first", "second"}) {
        const json& summary = j[side]["summary"];
        // The comparison gives the expected flag itself: true for the entry point and false for
        // the other keys of the summary.
        for (const auto& [key, v] : summary.items())
            EXPECT_EQ(v["differs"], key == "entryPoint") << side << " " << key;
        EXPECT_EQ(j[side]["sections"][0]["name"], "<i>\"&\x01");
        EXPECT_EQ(j[side]["sections"][0]["differs"], json::array());
        EXPECT_EQ(j[side]["sections"][1]["differs"], json::array({"virtualSize"}));
    }
    // Includes the image base: 0x400000 + 0x1000 = 0x401000. The text form is padded to 8 digits
    // for a 32-bit file.
    EXPECT_EQ(j["first"]["summary"]["entryPoint"]["value"], 0x401000);
    EXPECT_EQ(j["second"]["summary"]["entryPoint"]["text"], "00401010");
    EXPECT_EQ(j["compared"], json({{"start1", 0}, {"start2", 0},
                                   {"size", fileText(o.first).size()}, {"headerExcluded", true},
                                   {"noiseIgnored", false}}));

    // The two code bytes, then the export name.
    const json& blocks = j["blocks"];
    // Two blocks come from the patched code bytes and one from the export name. The header changes
    // add none, because the headers are skipped.
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(j["blockCount"], 3);
    EXPECT_EQ(j["headerSkipped"], true);
    EXPECT_EQ(j["skippedBytesDiffer"], true); // the entry point and the section size
    const json& one = blocks[0]["second"];
    EXPECT_EQ(one["offset"], 0x281);
    EXPECT_EQ(one["label"], "<i>\"&\x01");
    EXPECT_EQ(one["sectionName"], "<i>\"&\x01");
    // Looks for the marked row instead of relying on a fixed index, since the number of context
    // rows before it is not the point of this test.
    const auto hit = std::find_if(one["rows"].begin(), one["rows"].end(),
                                  [](const json& row) { return row["highlight"] == true; });
    ASSERT_NE(hit, one["rows"].end());
    // The whole row is compared, so an extra key would fail as well. The virtual address is
    // 0x400000 + 0x1000 + 0x81 = 0x401081, and the name is null because the lea refers to nothing
    // named.
    EXPECT_EQ(*hit, json({{"va", 0x401081}, {"offset", 0x281}, {"bytes", "8D4508"},
                          {"text", "lea eax, [ebp+08h]"}, {"name", nullptr}, {"highlight", true}, {"blank", false}}));
    // JSON carries names from the file as they are, with the angle brackets intact; only the HTML
    // form has to turn them into entities.
    EXPECT_EQ(blocks[2]["first"]["meaning"], "export name <script>alert(1)</script>");
    EXPECT_EQ(blocks[2]["second"]["meaning"], "export name <script>alert(2)</script>");
    EXPECT_EQ(blocks[2]["first"]["label"], ".edata");
}

namespace {

// The real executable, run in `folder`, with its exit status and standard error.
CmdRun runIn(const std::string& folder, const std::string& args)
{
    // `folder` becomes the working folder, so bare file names in `args` are looked up there and a
    // report without -o is written there. Standard output is dropped.
    const fixtures::ProgramRun run = fixtures::runProgram(TWINSCOPE_CLI_PATH, fixtures::splitArguments(args), folder);
    return {run.status, "", run.err};
}

} // namespace

// json and html are written, named, refused and abandoned like the text report, which itself
// stays as it was; the HTML shows names from the file as text.
TEST(CliReport, StructuredFormatsKeepTheReportRules)
{
    namespace fs = std::filesystem;
    TempDir dir;
    dir.write("a.exe", markupBuild(false));
    dir.write("b.exe", markupBuild(true));
    const std::string& d = dir.path();
    for (const std::string format : {"json", "html"}) {
        SCOPED_TRACE(format);
        // Without -o the default name takes its extension from the format, so Twinscope.json is
        // expected and Twinscope.txt must not appear.
        const std::string name = "Twinscope." + format;
        const CmdRun written = runIn(d, "report a.exe b.exe --format " + format);
        EXPECT_EQ(written.status, 1);
        EXPECT_EQ(written.err, "Comparing...: Differences are successfully saved in file '" + name + "'\n");
        ASSERT_TRUE(fs::exists(d + "/" + name));
        EXPECT_FALSE(fs::exists(d + "/Twinscope.txt"));
        if (format == "html") {
            const std::string html = fileText(d + "/" + name);
            EXPECT_NE(html.find("export name &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
            // The section name <i>"& followed by byte 01 has its markup written as entities, and
            // the control byte as the four visible characters \x01.
            EXPECT_NE(html.find("&lt;i&gt;&quot;&amp;\\x01"), std::string::npos);
            // No script tag may occur anywhere in the page, so the page can have none of its own
            // for this check to hold.
            EXPECT_EQ(html.find("<script"), std::string::npos);
        }

        // The pair has 3 blocks, one more than allowed. The report written just above is still
        // there when this run starts, and must be gone afterwards.
        const CmdRun over = runIn(d, "report a.exe b.exe --max-blocks 2 --format " + format);
        EXPECT_EQ(over.status, 2);
        EXPECT_EQ(over.err, "twinscope-cli: the report is not written: it would hold 3 difference blocks, more "
                            "than the limit of 2 (--max-blocks 0 lifts the limit)\n");
        EXPECT_FALSE(fs::exists(d + "/" + name)); // the earlier one does not stay behind
        EXPECT_EQ(runIn(d, "report a.exe b.exe --max-blocks 0 --format " + format).status, 1);
        // A report with exactly as many blocks as the limit is still written. It also leaves a
        // file behind for the next step, which must remove it when nothing differs.
        EXPECT_EQ(runIn(d, "report a.exe b.exe --max-blocks 3 --format " + format).status, 1);

        const CmdRun same = runIn(d, "report a.exe a.exe --format " + format);
        EXPECT_EQ(same.status, 0);
        EXPECT_EQ(same.err, "Comparing...: Differences is not found\n");
        EXPECT_FALSE(fs::exists(d + "/" + name));

        const CmdRun input = runIn(d, "report a.exe b.exe -o b.exe --format " + format);
        EXPECT_EQ(input.status, 2);
        EXPECT_EQ(input.err, "twinscope-cli: b.exe: is one of the two files being compared; no report is written\n");
        // The input is rebuilt in memory and compared byte for byte, so a report that had replaced
        // even part of b.exe would be noticed.
        EXPECT_EQ(fileText(d + "/b.exe"), [] {
            const Bytes b = markupBuild(true);
            return std::string(b.begin(), b.end());
        }());
    }
    // An unknown format is trouble, not a fall back to text.
    EXPECT_EQ(runIn(d, "report a.exe b.exe --format xml").status, 2);

    // The text form, asked for or not, is the text report.
    EXPECT_EQ(runIn(d, "report a.exe b.exe -o plain.txt").status, 1);
    EXPECT_EQ(runIn(d, "report a.exe b.exe -o asked.txt --format text").status, 1);
    // Naming the default format must change nothing, down to the last byte of the report.
    EXPECT_EQ(fileText(d + "/asked.txt"), fileText(d + "/plain.txt"));
    EXPECT_EQ(fileText(d + "/plain.txt").rfind("     a.exe" + std::string(64, ' ') + "b.exe\r\n\r\n", 0), 0u);
}
