#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <fstream>
#include <iterator>

#include "core/compare/CompareSession.h"
#include "core/compare/DifferencesReport.h"
#include "core/compare/ReportText.h"
#include "core/pe/OffsetMeaning.h"
#include "support/CodePair.h"
#include "support/FileData.h"
#include "support/Golden.h"
#include "support/PeTestUtil.h"
#include "support/ProgramBuilder.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using compare::CompareSession;

namespace {

// Saves the report of two code files into a temporary folder and returns its text.
std::string reportOf(const Bytes& a, const Bytes& b, compare::SaveOutcome* outcome = nullptr)
{
    TempDir dir;
    CompareSession s;
    s.setImage(0, sharedImage(a, "/builds/old/app.exe"));
    s.setImage(1, sharedImage(b, "/builds/new/app.exe"));
    const auto out = s.saveDifferences(dir.path() + "/report.txt");
    if (outcome)
        *outcome = out;
    return readText(dir.path() + "/report.txt");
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
    s.setImage(0, sharedImage(a, "a.exe"));
    s.setImage(1, sharedImage(a, "b.exe"));
    const auto out = s.saveDifferences(path);
    EXPECT_EQ(out.message, (UserMessage{"Comparing...", "Differences is not found",
                                        MessageIcon::Information}));
    EXPECT_TRUE(out.clearColumnHeaders);
    EXPECT_FALSE(std::filesystem::exists(path)); // the earlier report is gone too
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())); // nor is anything half-made left
}

TEST(DifferencesReport, TooManyBlocksAbandonsTheReport)
{
    TempDir dir;
    const std::string path = dir.write("r.txt", Bytes{'o', 'l', 'd'});
    std::vector<Patch> many;
    for (std::uint32_t at = 0x281; at < 0x281 + 0x600; at += 0x60)
        many.push_back({at, {0xCC}});
    CompareSession s;
    s.setImage(0, sharedImage(codeFile(false, 0x800, {}), "a.exe"));
    s.setImage(1, sharedImage(codeFile(false, 0x800, many), "b.exe"));
    const auto out = s.saveDifferences(path, 3);
    EXPECT_TRUE(out.abandoned);
    EXPECT_EQ(out.message, (UserMessage{"Attention", "The Files powerfully differ! No reason to compare",
                                        MessageIcon::Warning}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_NE(s.state().cursor.remaining, 0); // stays at the last block's resume point

    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    const auto all = s.saveDifferences(path, 0); // no limit
    EXPECT_TRUE(all.written);
    EXPECT_EQ(all.blocks, many.size());
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"r.txt"});

    // Counted on, the abandoned report offers every block; taken, the choice writes them all
    // over the stretch the abandoned one walked, also for a range in force (which would
    // otherwise go on from the last block's resume point).
    CompareSession ranged;
    ranged.setImage(0, sharedImage(codeFile(false, 0x800, {}), "a.exe"));
    ranged.setImage(1, sharedImage(codeFile(false, 0x800, many, 0x10000000), "b.exe")); // not compatible
    ASSERT_TRUE(ranged.rangeOk("200", "200", "7FF").closeWindow);
    const auto over = ranged.saveDifferences(path, 3, true);
    ASSERT_TRUE(over.abandoned);
    ASSERT_GT(over.blocks, 4u);
    const std::string n = std::to_string(over.blocks);
    EXPECT_EQ(over.messageNote, "They differ in " + n + " blocks, more than the report's limit of 3.");
    EXPECT_EQ(over.saveAllChoice, "Save all " + n + " blocks");
    EXPECT_EQ(s.saveDifferences(path, 3).saveAllChoice, "") << "offered only when every block was counted";
    const auto saved = ranged.saveAllDifferences(path);
    EXPECT_TRUE(saved.written);
    EXPECT_EQ(saved.blocks, over.blocks) << "from where the abandoned report started";
}

TEST(DifferencesReport, AFileThatCannotBeWrittenIsAFailure)
{
    CompareSession s;
    s.setImage(0, sharedImage(codeFile(false, 0x800, {}), "a.exe"));
    s.setImage(1, sharedImage(codeFile(false, 0x800, {{0x300, {0xCC}}}), "b.exe"));
    const std::string path = "/nonexistent-folder/report.txt";
    const auto out = s.saveDifferences(path);
    EXPECT_FALSE(out.written);
    EXPECT_EQ(out.failureReason, "No such file or directory");
    EXPECT_EQ(out.message, (UserMessage{"Error", "Can not write file '" + path + "'\nNo such file or directory",
                                        MessageIcon::Error}));
}

TEST(DifferencesReport, NamesAndRefusals)
{
    EXPECT_EQ(compare::withTxtExtension("report"), "report.txt");
    EXPECT_EQ(compare::withTxtExtension("report.txt"), "report.txt");
    EXPECT_EQ(compare::withTxtExtension("Report.TXT"), "Report.TXT.txt");

    CompareSession s;
    s.setImage(0, sharedImage(codeFile(false, 0x800, {}), "a.exe"));
    s.setImage(1, sharedImage(codeFile(false, 0x800, {}, 0x10000000), "b.exe"));
    const auto out = s.saveDifferences("");
    EXPECT_TRUE(out.disableCompareCommands);
    EXPECT_FALSE(s.comparisonActive());
    EXPECT_EQ(out.message->text, "The Files powerfully differ! No reason to compare");
}

namespace {

// The report by the plain rules, with none of the engine's shortcuts: every block walked row
// by row from its start with a fresh decode, every differing row's line gathered, repeats
// removed at the end.
struct PlainReport {
    std::string text;
    std::uint64_t blocks = 0;
    bool abandoned = false;
};

PlainReport plainReport(const pe::PeImage& a, const pe::PeImage& b, std::uint64_t p1,
                        std::uint64_t p2, std::int64_t count, std::uint64_t maxBlocks)
{
    const compare::InstructionFormatter f;
    PlainReport out;
    auto address = [](const compare::FormattedInstruction& i, pe::Arch arch) {
        return arch == pe::Arch::Pe32 && i.address.size() > 9 ? i.address.substr(i.address.size() - 9)
                                                              : i.address;
    };
    auto lset = [](std::string s, std::size_t w) { s.resize(w, ' '); return s; };
    auto left = [&](const compare::FormattedInstruction& i) {
        return address(i, a.arch) + "  " + lset(i.bytes, 20) + "  " + lset(i.text, 36) + " |  ";
    };
    auto right = [&](const compare::FormattedInstruction& i) {
        return address(i, b.arch) + "  " + lset(i.bytes, 20) + "  " + i.text;
    };
    const std::string prefix = std::string(a.arch == pe::Arch::Pe32 ? 70 : 78, ' ') + "|  ";
    std::vector<std::string> lines;
    std::int64_t remaining = count;
    while (remaining > 0) {
        std::optional<std::uint64_t> found;
        for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(remaining) &&
                                  p1 + i < a.fileSize() && p2 + i < b.fileSize(); ++i)
            if (a.bytes()[p1 + i] != b.bytes()[p2 + i]) {
                found = i;
                break;
            }
        if (!found)
            break;
        const std::uint64_t d1 = p1 + *found, d2 = p2 + *found;
        remaining -= static_cast<std::int64_t>(*found);
        const auto o1 = compare::listingOrigin(a, d1, false);
        const auto o2 = compare::listingOrigin(b, d2, false);
        compare::DecoderRecord r1{a.bytes(), o1.start, o1.address, a.arch};
        compare::DecoderRecord r2{b.bytes(), o2.start, o2.address, b.arch};
        std::int64_t balance = 0;
        // 72 rows, and more while either side has not listed its differing byte yet, then on
        // until the two sides are in step, for at most 72 rows after both have.
        bool extending = false;
        int rowsPastBoth = 0;
        for (int row = 0;; ++row) {
            if (row >= 72) {
                if (r1.eip <= d1 || r2.eip <= d2)
                    extending = true;
                else if (!extending || balance == 0 || ++rowsPastBoth > 72)
                    break;
            }
            if (balance == 0) {
                if (f.disasm(r1) == 0)
                    break;
                const auto i1 = *f.formatInstruction(r1);
                if (f.disasm(r2) == 0)
                    break;
                const auto i2 = *f.formatInstruction(r2);
                if (i1.bytes != i2.bytes) {
                    lines.push_back(left(i1) + right(i2));
                    balance = static_cast<std::int64_t>(i1.length) - i2.length;
                }
            } else if (balance > 0) {
                if (f.disasm(r2) == 0)
                    break;
                const auto i2 = *f.formatInstruction(r2);
                lines.push_back(prefix + right(i2));
                balance -= i2.length;
            } else {
                if (f.disasm(r1) == 0)
                    break;
                const auto i1 = *f.formatInstruction(r1);
                lines.push_back(left(i1));
                balance += i1.length;
            }
        }
        p1 = d1 + 10;
        p2 = d2 + 10;
        remaining -= 10;
        lines.push_back(std::string(138, '-'));
        if (++out.blocks > maxBlocks && maxBlocks != 0) {
            out.abandoned = true;
            return out;
        }
    }
    out.text = "     " + compare::fileNamePart(a.path) + std::string(64, ' ') +
               compare::fileNamePart(b.path) + "\r\n\r\n";
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& line : lines)
        if (line[0] == '-' || seen.insert(line).second)
            kept.push_back(line);
    for (const auto& line : kept)
        out.text += line + "\r\n";
    return out;
}

// Code of pseudo-random bytes: every alignment decodes to something, so listings that start
// at different places take different paths before they fall into step.
Bytes noiseCode(std::size_t size, std::uint32_t seed)
{
    Bytes code(size);
    for (auto& c : code) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<std::uint8_t>(seed >> 24);
    }
    return code;
}

Bytes noiseFile(bool pe64, const Bytes& code, std::uint64_t base = 0)
{
    PeBuilder b(pe64);
    if (base != 0)
        b.imageBase(base);
    b.addSection({.name = ".text", .data = code});
    return b.build();
}

// Two PE32+ files of 0x3400 bytes of noise code, the second with one byte inserted near the
// start: over a thousand blocks, walked in several batches shared with a second thread.
std::pair<Bytes, Bytes> manyBlocksFiles()
{
    const Bytes code = noiseCode(0x3400, 11);
    Bytes inserted = code;
    inserted.insert(inserted.begin() + 0x80, {0x90});
    inserted.resize(code.size());
    return {noiseFile(true, code), noiseFile(true, inserted)};
}

} // namespace

// The engine's shortcuts (decoded lengths kept by position, blocks that join the previous
// block's path, texts kept by instruction bytes, blocks walked by two threads and merged in
// order, batches of blocks one after another) give exactly the plain report.
TEST(DifferencesReport, SameAsThePlainRules)
{
    const Bytes code = noiseCode(0x1800, 7);
    Bytes inserted = code; // three bytes inserted in the middle: everything behind shifts
    inserted.insert(inserted.begin() + 0x900, {0x90, 0x90, 0x90});
    inserted.resize(code.size());
    Bytes dense = code;
    for (std::size_t at = 0x400; at < 0x600; at += 12)
        dense[at] ^= 0x5A;
    Bytes nearEnd = code;
    nearEnd[code.size() - 20] ^= 0xFF;
    Bytes lastByte = code; // the last byte, after a run of two-byte zeros
    std::fill(lastByte.end() - 100, lastByte.end(), 0);
    Bytes lastByteOther = lastByte;
    lastByteOther.back() = 1;
    Bytes nops = code; // one-byte instructions: 72 rows do not reach the difference
    std::fill(nops.begin() + 0x600, nops.begin() + 0x700, 0x90);
    Bytes nopsOther = nops;
    nopsOther[0x680] = 0xCC;
    nopsOther[0x684] = 0xCC;
    Bytes nopsMov = nops; // ... and a five-byte instruction against them: catch-up rows after
    const std::uint8_t mov[] = {0xB8, 0x01, 0x00, 0x00, 0x00};
    std::copy(std::begin(mov), std::end(mov), nopsMov.begin() + 0x680);
    // Zeros are "add [eax], al" in pairs; a one-byte "pop ecx" in the second file puts it out
    // of step for the rest of the run. The block of the difference 72 bytes later starts at
    // the "pop ecx", so its 72 rows end short of the difference: the block goes on past it,
    // out of step, for at most 72 rows more.
    Bytes zeroRun = code;
    std::fill(zeroRun.begin() + 0x400, zeroRun.begin() + 0xC00, 0);
    Bytes zeroRunShifted = zeroRun;
    zeroRunShifted[0x500] = 0x59;
    zeroRunShifted[0x500 + 72] = 0x01;

    const auto [manyBlocks1, manyBlocks2] = manyBlocksFiles();

    struct Case {
        const char* what;
        Bytes a, b;
        std::uint64_t p1, p2;
        std::uint64_t maxBlocks;
        std::uint64_t minBlocks = 1;
    };
    const std::vector<Case> cases = {
        {"insertion", noiseFile(false, code), noiseFile(false, inserted), 0, 0, 0},
        {"insertion, PE32+ based high", noiseFile(true, code, 0x180000000), noiseFile(true, inserted, 0x180000000), 0, 0, 0},
        {"dense differences", noiseFile(false, code), noiseFile(false, dense), 0, 0, 0},
        {"block cut by the end of the file", noiseFile(false, code), noiseFile(false, nearEnd), 0, 0, 0},
        {"different positions", noiseFile(false, code), noiseFile(false, inserted), 0x200, 0x210, 0},
        {"block limit reached", noiseFile(false, code), noiseFile(false, dense), 0, 0, 10},
        {"block limit not reached", noiseFile(false, code), noiseFile(false, dense), 0, 0, 43},
        {"last byte", noiseFile(false, lastByte), noiseFile(false, lastByteOther), 0, 0, 0},
        {"runs of one-byte instructions", noiseFile(true, nops), noiseFile(true, nopsOther), 0, 0, 0},
        {"a run of one-byte instructions against a longer one", noiseFile(false, nopsMov), noiseFile(false, nops), 0, 0, 0},
        {"several batches", manyBlocks1, manyBlocks2, 0, 0, 0, 1100},
        {"out of step for 2 KiB", noiseFile(false, zeroRun), noiseFile(false, zeroRunShifted), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = mustParse(c.a);
        const auto b = mustParse(c.b);
        const auto count = static_cast<std::int64_t>(std::min(a.fileSize(), b.fileSize()) - c.p2);
        const compare::InstructionFormatter f;
        compare::StringSink sink;
        const auto fast = compare::buildDifferencesReport(a, b, f, c.p1, c.p2, count, false, c.maxBlocks, sink);
        const auto plain = plainReport(a, b, c.p1, c.p2, count, c.maxBlocks);
        EXPECT_EQ(fast.abandoned, plain.abandoned);
        EXPECT_EQ(fast.blocks, plain.blocks);
        EXPECT_GE(fast.blocks, c.minBlocks);
        if (!plain.abandoned) {
            EXPECT_TRUE(sink.text() == plain.text) << "reports differ";
        }
    }
}

// Explained, every block starts with what its bytes are, also where the line repeats and in
// the blocks the second thread walks; the rest of the report is the plain one.
TEST(DifferencesReport, ExplainedBlocksSayWhatTheirBytesAre)
{
    const auto [file1, file2] = manyBlocksFiles();
    const auto a = mustParse(file1);
    const auto b = mustParse(file2);
    const compare::InstructionFormatter f;
    const auto count = static_cast<std::int64_t>(a.fileSize());
    compare::StringSink plain, explained;
    const auto r = compare::buildDifferencesReport(a, b, f, 0, 0, count, false, 0, plain);
    const pe::OffsetMeanings m1(a), m2(b);
    compare::ReportExtras extras;
    extras.meanings[0] = &m1;
    extras.meanings[1] = &m2;
    const auto e = compare::buildDifferencesReport(a, b, f, 0, 0, count, false, 0, explained, false, extras);
    ASSERT_EQ(e.blocks, r.blocks);
    ASSERT_GT(r.blocks, 1000u); // several batches, shared with a second thread

    std::istringstream lines(explained.text());
    std::string line, withoutNotes;
    std::uint64_t notes = 0, emptyBlocks = 0;
    bool afterSeparatorOrStart = true, afterMeaning = false, afterEmptyNote = false;
    int headerLines = 2;
    while (std::getline(lines, line)) {
        std::erase(line, '\r');
        if (headerLines > 0) {
            --headerLines;
            withoutNotes += line + "\n";
            continue;
        }
        EXPECT_TRUE(!afterEmptyNote || line[0] == '-') << "a block said to be empty has lines";
        afterEmptyNote = false;
        if (line.rfind("Meaning: ", 0) == 0) {
            EXPECT_TRUE(afterSeparatorOrStart) << "a note inside a block";
            ++notes;
            afterMeaning = true;
            continue;
        }
        if (line == compare::kRowsListedEarlierLine) {
            // Only a block with no line of its own says so, right under its meaning.
            EXPECT_TRUE(afterMeaning) << "a block with lines said to be empty";
            ++emptyBlocks;
            afterEmptyNote = true;
            afterMeaning = false;
            continue;
        }
        EXPECT_FALSE(afterMeaning && line[0] == '-') << "an empty block that does not say so";
        afterMeaning = false;
        afterSeparatorOrStart = line[0] == '-';
        withoutNotes += line + "\n";
    }
    EXPECT_EQ(notes, r.blocks);
    EXPECT_GT(emptyBlocks, 0u); // differences a few bytes apart: their rows come under the first
    std::string plainText = plain.text();
    std::erase(plainText, '\r');
    std::erase(withoutNotes, '\r');
    EXPECT_TRUE(withoutNotes == plainText) << "the blocks themselves changed";
    EXPECT_NE(explained.text().find("Meaning: section .text at RVA 00001080 | section .text at RVA 00001080\r\n"),
              std::string::npos);
}

// Explained, a line whose instructions go to a named place ends with both names; the plain
// report, the window's, has none.
TEST(DifferencesReport, ExplainedLinesNameWhatTheyCall)
{
    const auto build = [](int callee) {
        fixtures::Program p;
        p.coffSymbols = true;
        p.functions = {{"main", {fixtures::call(1)}}, {"", {fixtures::call(callee)}}, {"", {}}};
        return fixtures::buildProgram(p).bytes;
    };
    const auto a = mustParse(build(2)), b = mustParse(build(0));
    const compare::InstructionFormatter f;
    const auto count = static_cast<std::int64_t>(a.fileSize());
    const pe::OffsetMeanings m1(a), m2(b);
    compare::ReportExtras extras;
    extras.meanings[0] = &m1;
    extras.meanings[1] = &m2;
    compare::StringSink plain, explained;
    compare::buildDifferencesReport(a, b, f, 0, 0, count, true, 0, plain);
    compare::buildDifferencesReport(a, b, f, 0, 0, count, true, 0, explained, false, extras);
    EXPECT_EQ(plain.text().find(" ; "), std::string::npos) << plain.text();
    EXPECT_NE(explained.text().find("Meaning: function fn1+0x1 in section .text at RVA 00001011 | function fn1+0x1 in "),
              std::string::npos)
        << explained.text();
    EXPECT_NE(explained.text().find("call 00401020h                       |  00401010:  E8EBFFFFFF            "
                                    "call 00401000h  ; fn2 | main\r\n"),
              std::string::npos)
        << explained.text();
}

// A report that fails while the second thread is walking its share (here: the file takes no
// text, which shows when the first part of the first batch has filled a buffer) ends with
// that failure, after the second thread has stopped using the blocks it was given.
TEST(DifferencesReport, AFailureWhileBothThreadsWalkEndsCleanly)
{
    struct FailingSink : compare::StringSink {
        void write(std::string_view text) override
        {
            (void)text;
            throw std::runtime_error("no room");
        }
    };
    const auto [file1, file2] = manyBlocksFiles();
    const auto a = mustParse(file1);
    const auto b = mustParse(file2);
    const compare::InstructionFormatter f;
    FailingSink sink;
    EXPECT_THROW(compare::buildDifferencesReport(a, b, f, 0, 0, static_cast<std::int64_t>(a.fileSize()), false, 0, sink),
                 std::runtime_error);
}

// Every block lists the row of the differing byte, wherever it lies: at the very end of the
// file (bytes that hold no whole instruction) or past 72 one-byte rows.
TEST(DifferencesReport, EachBlockListsItsDifferingRow)
{
    struct Case {
        const char* what;
        Bytes end1, end2;        // the last bytes of the code section, which ends the file
        std::string bytes1, bytes2; // the opcode bytes of the block's first line, each side
    };
    const Bytes zeros(100, 0x00);
    auto after = [](Bytes lead, Bytes end) {
        lead.insert(lead.end(), end.begin(), end.end());
        return lead;
    };
    const Case cases[] = {
        {"last byte", after(zeros, {0x00}), after(zeros, {0x01}), "00", "01"},
        {"last 3 bytes", after(zeros, {0x00, 0x00, 0x00}), after(zeros, {0x5A, 0x5A, 0x5A}), "0000", "5A"},
        {"lone prefix as the last byte", after(zeros, {0x90, 0x66}), after(zeros, {0x90, 0xF3}), "66", "F3"},
        {"cut-off FF instruction", after(zeros, {0xFF, 0x15}), after(zeros, {0xFF, 0x25}), "15", "25"},
        {"run of nops", Bytes(200, 0x90), after(Bytes(100, 0x90), Bytes(100, 0xCC)), "90", "CC"},
        // FE F8 is no instruction, FE C0 is "inc al": one byte against two, the same first byte.
        {"undecodable byte against a longer instruction", after(Bytes(100, 0x90), {0xFE, 0xF8}), after(Bytes(100, 0x90), {0xFE, 0xC0}), "FE", "FEC0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes code1 = noiseCode(0x400 - c.end1.size(), 3), code2 = code1;
        code1.insert(code1.end(), c.end1.begin(), c.end1.end());
        code2.insert(code2.end(), c.end2.begin(), c.end2.end());
        const auto a = mustParse(noiseFile(false, code1));
        const auto b = mustParse(noiseFile(false, code2));
        ASSERT_EQ(a.fileSize(), b.fileSize());
        const compare::InstructionFormatter f;
        compare::StringSink sink;
        const auto r = compare::buildDifferencesReport(a, b, f, 0, 0, static_cast<std::int64_t>(a.fileSize()),
                                                       false, 0, sink);
        ASSERT_GE(r.blocks, 1u);
        // The first block is more than its separator: its first line is the differing row.
        const std::string& text = sink.text();
        const std::size_t from = text.find("\r\n\r\n") + 4;
        const std::string line = text.substr(from, text.find("\r\n", from) - from);
        const std::size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        EXPECT_NE(line.substr(0, bar).find("  " + c.bytes1 + " "), std::string::npos) << line;
        EXPECT_NE(line.substr(bar).find("  " + c.bytes2 + " "), std::string::npos) << line;
    }
}
