// What every command concludes about two files: files of different lengths, images that are
// not compatible, offsets past 4 GiB, one JSON convention, and one count of report blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/ChangesCommand.h"
#include "cli/CompareCommands.h"
#include "cli/InfoCommand.h"
#include "cli/MapCommand.h"
#include "support/CodePair.h"
#include "support/FileData.h"
#include "support/NoisyPe.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using nlohmann::json;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

// One command of twinscope-cli with `first` and `second` and options, run in this process.
Outcome run(const std::string& command, const std::string& first, const std::string& second,
        const std::function<void(cli::CompareOptions&)>& more = {}, bool asJson = false,
        const std::string& format = "text")
{
    std::ostringstream out, err;
    int status = -1;
    if (command == "diff") {
        cli::DiffOptions o;
        o.first = first, o.second = second, o.json = asJson;
        if (more)
            more(o);
        status = cli::runDiff(o, out, err);
    } else if (command == "map") {
        cli::MapOptions o;
        o.first = first, o.second = second, o.json = asJson;
        if (more)
            more(o);
        status = cli::runMap(o, out, err);
    } else if (command == "report") {
        cli::ReportOptions o;
        o.first = first, o.second = second, o.output = "-", o.format = format;
        if (more)
            more(o);
        status = cli::runReport(o, out, err);
    } else if (command == "noise") {
        status = cli::runNoise({first, second, asJson}, out, err);
    } else if (command == "changes") {
        status = cli::runChanges({first, second, asJson}, out, err);
    } else if (command == "info") {
        status = cli::runInfo(first, asJson, out, err);
    }
    return {status, out.str(), err.str()};
}

void append(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

} // namespace

// A build against itself with bytes appended (a payload after the last section), both ways
// round, and against itself cut short: every front end says the files differ, where, and exits 1.
TEST(Verdicts, FilesOfDifferentLengthsDiffer)
{
    TempDir dir;
    const Bytes build = codeFile(false, 0x800, {});
    const std::string a = dir.write("a.exe", build);
    const std::string longer = dir.write("long.exe", build);
    append(longer, "ABCDEFGHIJKLMNOPQRS"); // 19 bytes at 0C00..0C12
    const std::string cut = dir.write("cut.exe", Bytes(build.begin(), build.begin() + 0x900));
    const struct {
        std::string first, second, sentence, mapRow;
    } cases[] = {
        {a, longer, "the second file is 19 bytes longer: bytes 00000C00 to 00000C12 are in it only (overlay)",
         "00000C00  00000C00        19            past the end of the file | overlay"},
        {longer, a, "the first file is 19 bytes longer: bytes 00000C00 to 00000C12 are in it only (overlay)",
         "00000C00  00000C00        19            overlay | past the end of the file"},
        {a, cut, "the first file is 768 bytes longer: bytes 00000900 to 00000BFF are in it only (section .text at RVA "
                 "00001700)",
         "00000900  00000900       768  .text     section .text at RVA 00001700 | past the end of the file"},
        // (the section is the longer file's: the other has none there)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const Outcome diff = run("diff", c.first, c.second);
        EXPECT_EQ(diff.status, 1);
        EXPECT_EQ(diff.out, "");
        EXPECT_EQ(diff.err, "Comparing...: Difference is not found\ntwinscope-cli: " + c.sentence + "\n");

        const Outcome report = run("report", c.first, c.second);
        EXPECT_EQ(report.status, 1);
        EXPECT_EQ(report.out, ""); // nothing differs within the smaller file: no text report
        EXPECT_EQ(report.err, "twinscope-cli: " + c.sentence + "\n");

        // The structured reports are written, and say it in a field and a line.
        const Outcome js = run("report", c.first, c.second, {}, false, "json");
        EXPECT_EQ(js.status, 1) << js.err;
        const json doc = json::parse(js.out);
        EXPECT_EQ(doc["blockCount"], 0);
        EXPECT_EQ(doc["lengthDifference"]["text"].get<std::string>() + " (" +
                      doc["lengthDifference"]["meaning"].get<std::string>() + ")",
                  c.sentence);
        const Outcome html = run("report", c.first, c.second, {}, false, "html");
        EXPECT_EQ(html.status, 1) << html.err;
        EXPECT_NE(html.out.find(doc["lengthDifference"]["text"].get<std::string>().substr(1)), std::string::npos);

        // The map lists the tail as a region of its own (after the header region: the
        // builds' checksums are the same, but the cut file's header says nothing else).
        const Outcome map = run("map", c.first, c.second, [](cli::CompareOptions& o) { o.includeHeader = true; });
        EXPECT_EQ(map.status, 1);
        EXPECT_NE(map.out.find(c.mapRow), std::string::npos) << map.out;
        const Outcome mapJson = run("map", c.first, c.second, {}, true);
        const json regions = json::parse(mapJson.out)["regions"];
        ASSERT_FALSE(regions.empty());
        EXPECT_EQ(regions.back()["onlyIn"], c.first == a ? (c.second == cut ? "first" : "second") : "first");
    }

    // Through a range only the range is compared: its length says nothing about the files.
    const auto range = [](cli::CompareOptions& o) { o.range = "200:200:100"; };
    const Outcome ranged = run("diff", a, longer, range);
    EXPECT_EQ(ranged.status, 0);
    EXPECT_EQ(ranged.err, "Comparing...: Difference is not found\n");
}

// Images that are not compatible are compared only through a range: every command names the
// fields that differ with both values, in one text, and exits 1 (they differ), not 2.
TEST(Verdicts, NotCompatibleNamesTheFields)
{
    TempDir dir;
    const std::string a = dir.write("a.exe", codeFile(false, 0x800, {}));
    const std::string b = dir.write("b.exe", codeFile(false, 0xA00, {}, 0x10000000));
    const std::string expected =
        "twinscope-cli: The files powerfully differ!  No reason to compare: the images are not compatible "
        "(ImageBase 00400000 against 10000000, SizeOfCode 00000800 against 00000A00), so they are compared "
        "only through --range S1:S2:SIZE; `twinscope-cli changes` shows what changed between them\n";
    for (const char* command : {"diff", "report", "map"}) {
        SCOPED_TRACE(command);
        const Outcome r = run(command, a, b);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expected);
    }
}

// Past 4 GiB every offset is written whole: the difference, the dump stretch, the dump line
// holding it (its markers under the right cells), and --range takes starts past 4 GiB.
TEST(Verdicts, OffsetsPast4GiBAreWholeAndReachable)
{
    TempDir dir;
    const std::uint64_t size = 0x140000000ull; // 5 GiB, all but the headers a hole
    const Bytes pe = codeFile(false, 0x400, {});
    for (const char* name : {"a.exe", "b.exe"}) {
        const std::string path = dir.write(name, pe);
        std::filesystem::resize_file(path, size);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(size - 0x10 + 2));
        f.put(name[0]);
    }
    const Outcome r = run("diff", dir.path() + "/a.exe", dir.path() + "/b.exe", [](cli::CompareOptions& o) {
        o.range = "13FFFFF00:13FFFFF00:FE";
        o.includeHeader = true;
    });
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Difference 1 at 000000013FFFFFF2 / 000000013FFFFFF2    [overlay] | [overlay]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  dump 000000013FFFFFAA..000000013FFFFF"), std::string::npos) << r.out;
    // The line of the differing byte and its markers: "a" against "b" at column 2 of the line.
    EXPECT_NE(r.out.find("  first   000000013FFFFFF0 00 00 61 00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n          " + std::string(16 + 1 + 6, ' ') + "^^" + std::string(43, ' ') + "^\n"),
              std::string::npos)
        << r.out;
}

// Every JSON document of every command: the format version first, the files' paths, and the
// same type for the same thing (offsets, addresses and sizes are numbers, or null).
TEST(Verdicts, EveryJsonDocumentFollowsOneConvention)
{
    TempDir dir;
    const NoisyPe noisy = noisyPe();
    const NoisyPe other = noisyPe([](Bytes& bytes, const Layout& l) {
        put32(bytes, l.ntHeaders + 8, 0x12345678); // a time stamp
        bytes[0x210] ^= 0xFF;                       // a code byte
    });
    const std::string noise1 = dir.write("n1.exe", noisy.bytes);
    const std::string noise2 = dir.write("n2.exe", other.bytes);
    const std::string a = dir.write("a.exe", codeFile(false, 0x800, {}));
    const std::string b = dir.write("b.exe", codeFile(false, 0x800, {{0x281, {0x8D}}, {0x300, {0xE8, 0, 0, 0, 0}}}));
    append(b, "tail");
    const std::set<std::string> numbers = {
        "offset",  "offset1",  "offset2",      "start1",      "start2",   "start",          "end",
        "address", "address1", "address2",     "va",          "from",     "count",          "size",
        "size1",   "size2",    "length",       "fileSize",    "virtualAddress",             "virtualSize",
        "pointerToRawData",    "sizeOfRawData", "characteristics",       "functionRva",    "nameRva",
        "ordinal", "thunk",    "value",        "index",       "cutShortBy", "differing", "blockCount"};
    const struct {
        const char* command;
        const char* format;
    } commands[] = {{"info", ""},  {"diff", ""},    {"noise", ""},           {"changes", ""},
                    {"map", ""},   {"report", "json"}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        const bool noise = std::string(c.command) == "noise";
        const std::string first = noise ? noise1 : a, second = noise ? noise2 : b;
        const Outcome r = run(c.command, first, second, {}, true, c.format);
        ASSERT_NE(r.status, 2) << r.err;
        const json doc = json::parse(r.out);
        ASSERT_TRUE(doc.is_object());
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^\{\s*"version":)"))) << r.out.substr(0, 40);
        EXPECT_EQ(doc["version"], 2);
        if (std::string(c.command) == "info") {
            EXPECT_EQ(doc["path"], first);
        } else {
            EXPECT_EQ(doc["first"]["path"], first);
            EXPECT_EQ(doc["second"]["path"], second);
        }
        if (std::string(c.command) == "diff" || std::string(c.command) == "map" ||
            std::string(c.command) == "report") {
            EXPECT_EQ(doc["lengthDifference"]["count"], 4);
        }
        std::size_t checked = 0;
        std::function<void(const json&, const std::string&)> walk = [&](const json& v, const std::string& where) {
            if (v.is_object()) {
                for (const auto& [key, inner] : v.items()) {
                    if (numbers.count(key) != 0 && !inner.is_object()) {
                        EXPECT_TRUE(inner.is_number_unsigned() || inner.is_null()) << where << "." << key << " = " << inner;
                        ++checked;
                    }
                    walk(inner, where + "." + key);
                }
            } else if (v.is_array()) {
                for (const auto& inner : v)
                    walk(inner, where + "[]");
            }
        };
        walk(doc, c.command);
        EXPECT_GT(checked, 0u);
    }
}

// On a pair with thousands of differences, the text, JSON and HTML reports hold the same blocks,
// and --max-blocks abandons each at the same count.
TEST(Verdicts, EveryReportFormatCountsTheSameBlocks)
{
    TempDir dir;
    std::vector<Patch> patches;
    for (std::uint32_t at = kCodeRaw + 0x20; at < kCodeRaw + 0x7F00; at += 7)
        patches.push_back({at, {static_cast<std::uint8_t>(0xC0 + at % 13)}});
    const std::string a = dir.write("a.exe", codeFile(false, 0x8000, {}));
    const std::string b = dir.write("b.exe", codeFile(false, 0x8000, patches));
    const auto unlimited = [](cli::CompareOptions& o) { static_cast<cli::ReportOptions&>(o).maxBlocks = 0; };

    const Outcome text = run("report", a, b, unlimited);
    ASSERT_EQ(text.status, 1) << text.err;
    std::size_t textBlocks = 0;
    for (std::size_t at = text.out.find(std::string(138, '-')); at != std::string::npos;
         at = text.out.find(std::string(138, '-'), at + 1))
        ++textBlocks;
    ASSERT_GT(textBlocks, 1000u);

    const Outcome js = run("report", a, b, unlimited, false, "json");
    const json doc = json::parse(js.out);
    EXPECT_EQ(doc["blockCount"], textBlocks);
    EXPECT_EQ(doc["blocks"].size(), textBlocks);
    const Outcome html = run("report", a, b, unlimited, false, "html");
    const std::regex heading("<[^>]* id=\"d[0-9]+\"");
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::sregex_iterator(html.out.begin(), html.out.end(), heading),
                                                     std::sregex_iterator())),
              textBlocks);

    // One block fewer than there are: every format is abandoned and says the same count.
    for (const char* format : {"text", "json", "html"}) {
        SCOPED_TRACE(format);
        const auto limited = [&](cli::CompareOptions& o) {
            static_cast<cli::ReportOptions&>(o).maxBlocks = textBlocks - 1;
        };
        const Outcome over = run("report", a, b, limited, false, format);
        EXPECT_EQ(over.status, 2);
        EXPECT_NE(over.err.find("it would hold " + std::to_string(textBlocks) + " difference blocks"),
                  std::string::npos)
            << over.err;
        const auto exact = [&](cli::CompareOptions& o) { static_cast<cli::ReportOptions&>(o).maxBlocks = textBlocks; };
        EXPECT_EQ(run("report", a, b, exact, false, format).status, 1);
    }
}
