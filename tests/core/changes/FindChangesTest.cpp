// What really changed between two builds: code that only moved is told apart from code that
// changed, on small programs built for each case, for both architectures.
#include <gtest/gtest.h>

#include <functional>

#include "core/changes/ChangeLimits.h"
#include "core/changes/ChangesText.h"
#include "core/changes/FindChanges.h"
#include "core/changes/HunkGroups.h"
#include "core/pe/ByteReader.h"
#include "core/pe/HexText.h"
#include "core/pe/NoiseRanges.h"
#include "support/PeTestUtil.h"
#include "support/ProgramBuilder.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using changes::ChangeSet;
using changes::LineKind;

namespace {


// main calls everything; each function names a string or a variable, some call the next.
Program sample(bool pe64)
{
    Program p;
    p.pe64 = pe64;
    p.strings = {"first string", "second string", "third string"};
    p.functions = {
        {"main", {call(1), call(2), call(3), call(4), call(5), nameString(2), loadVariable(0)}},
        {"alpha", {raw({0xB8, 0x05, 0x00, 0x00, 0x00}), call(2)}},        // mov eax, 5
        {"beta", {raw({0xB9, 0x07, 0x00, 0x00, 0x00}), loadVariable(1)}}, // mov ecx, 7
        {"gamma", {call(4), nameString(0)}},
        {"delta", {raw({0x31, 0xC0}), call(5)}}, // xor eax, eax
        {"omega", {nameString(1), loadVariable(2)}},
    };
    return p;
}

ChangeSet changesBetween(const Program& a, const Program& b)
{
    const BuiltProgram first = buildProgram(a), second = buildProgram(b);
    return changes::findChanges(mustParse(first.bytes), mustParse(second.bytes));
}

} // namespace

TEST(FindChanges, MovedCodeIsToldFromChangedCode)
{
    const struct {
        const char* what;
        std::function<void(Program&)> edit;
        std::uint64_t functions, changed, inserted, deleted, dataHunks;
        bool moved;            // some instructions only moved
        const char* function;  // of the one code hunk, if any
    } cases[] = {
        {"an instruction inserted: everything after it shifts",
         [](Program& p) { p.functions[2].ops.insert(p.functions[2].ops.begin() + 1, raw(kStore)); },
         1, 0, 1, 0, 0, true, "beta"},
        {"an instruction removed",
         [](Program& p) { p.functions[4].ops.erase(p.functions[4].ops.begin()); }, 1, 0, 0, 1, 0, true, "delta"},
        {"an immediate changed", [](Program& p) { p.functions[1].ops[0] = raw({0xB8, 0x06, 0x00, 0x00, 0x00}); },
         1, 1, 0, 0, 0, false, "alpha"},
        {"a call retargeted to another function", [](Program& p) { p.functions[3].ops[0] = call(5); },
         1, 1, 0, 0, 0, false, "gamma"},
        {"a variable swapped for another", [](Program& p) { p.functions[2].ops[1] = loadVariable(3); },
         1, 1, 0, 0, 0, false, "beta"},
        {"a string inserted before others in data",
         [](Program& p) {
             p.strings.insert(p.strings.begin() + 1, "new one");
             for (auto& f : p.functions)
                 for (auto& op : f.ops)
                     if (op.kind == Op::NameString && op.target >= 1)
                         ++op.target;
         },
         0, 0, 0, 0, 1, true, nullptr},
        {"nothing but the same program", [](Program&) {}, 0, 0, 0, 0, 0, false, nullptr},
    };
    for (bool pe64 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pe64 ? " (PE32+)" : " (PE32)"));
            Program edited = sample(pe64);
            c.edit(edited);
            const ChangeSet set = changesBetween(sample(pe64), edited);
            EXPECT_EQ(set.summary.functionsChanged, c.functions);
            EXPECT_EQ(set.summary.instructionsChanged, c.changed);
            EXPECT_EQ(set.summary.inserted, c.inserted);
            EXPECT_EQ(set.summary.deleted, c.deleted);
            EXPECT_EQ(set.summary.dataHunks, c.dataHunks);
            EXPECT_EQ(set.summary.moved != 0, c.moved) << set.summary.moved;
            const std::size_t codeHunks = std::count_if(set.hunks.begin(), set.hunks.end(), [](const auto& h) { return h.code; });
            EXPECT_EQ(codeHunks, c.function ? 1u : 0u);
            for (const auto& h : set.hunks) {
                if (h.code && c.function) {
                    EXPECT_EQ(h.functionA, c.function);
                }
            }
            EXPECT_EQ(set.summary.anyChange(), c.functions + c.dataHunks != 0);
        }
    }
}

// The one hunk of an inserted instruction: the new line in the second file only, between
// alike lines at both files' addresses; the moved calls are counted in the functions that make them.
TEST(FindChanges, HunkLinesCarryBothAddresses)
{
    Program a = sample(false), b = sample(false);
    b.functions[2].ops.insert(b.functions[2].ops.begin() + 1, raw(kStore));
    const BuiltProgram first = buildProgram(a), second = buildProgram(b);
    const ChangeSet set = changes::findChanges(mustParse(first.bytes), mustParse(second.bytes));
    ASSERT_EQ(set.hunks.size(), 1u);
    const auto& lines = set.hunks[0].lines;
    const auto inserted = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.kind == LineKind::Inserted; });
    ASSERT_NE(inserted, lines.end());
    EXPECT_EQ(inserted->text, "mov dword ptr [ebp-08h], 12345678h");
    EXPECT_FALSE(inserted->addressA);
    EXPECT_EQ(inserted->addressB, first.imageBase + second.functionRvas[2] + 5);
    ASSERT_NE(inserted, lines.begin());
    EXPECT_EQ(std::prev(inserted)->addressA, first.imageBase + first.functionRvas[2]);
    EXPECT_EQ(std::prev(inserted)->addressB, first.imageBase + second.functionRvas[2]);
    // main calls gamma, delta and omega, which moved; gamma and delta call functions that moved
    // as far as they did.
    const auto mainMoves = std::find_if(set.moved.begin(), set.moved.end(), [](const auto& m) { return m.function == "main"; });
    ASSERT_NE(mainMoves, set.moved.end());
    EXPECT_EQ(mainMoves->instructions, 3u);
}

// Without exports or calls, only the exception table tells where an x64 function starts: the
// change lands in its own function, not in the one before it.
TEST(FindChanges, ExceptionTableGivesFunctionRanges)
{
    for (bool table : {false, true}) {
        SCOPED_TRACE(table ? "with an exception table" : "without one");
        Program a;
        a.pe64 = true;
        a.exceptionTable = table;
        a.functions = {{"", {raw({0xB8, 1, 0, 0, 0})}}, {"", {raw({0xB8, 2, 0, 0, 0})}}, {"", {raw({0xB8, 3, 0, 0, 0})}}};
        Program b = a;
        b.functions[1].ops[0] = raw({0xB8, 9, 0, 0, 0});
        const BuiltProgram first = buildProgram(a);
        const ChangeSet set = changesBetween(a, b);
        ASSERT_EQ(set.hunks.size(), 1u);
        const std::uint32_t start = table ? first.functionRvas[1] : first.functionRvas[0]; // else the entry point's
        EXPECT_EQ(set.hunks[0].functionA, "function at " + pe::hexUpper(first.imageBase + start, 16));
        EXPECT_EQ(set.summary.instructionsChanged, 1u);
    }
}

// Files made to hurt: each pair is compared without a crash or a hang, and each file compared
// with itself shows no change.
TEST(FindChanges, HostileFilesAreComparedWithinBounds)
{
    const auto sampleBytes = [](bool pe64) { return buildProgram(sample(pe64)).bytes; };
    const auto sectionHeader = [](const Bytes& bytes, int index) {
        const pe::ByteReader in(bytes);
        const std::uint32_t nt = *in.u32(0x3C);
        return nt + 24 + *in.u16(nt + 20) + 40 * std::uint32_t(index);
    };
    // 1,000,000 calls, each to the next instruction: as many function starts.
    const auto tinyFunctions = [](std::uint8_t change) {
        Bytes code;
        for (int i = 0; i < 1000000; ++i)
            code.insert(code.end(), {0xE8, 0, 0, 0, 0});
        code[2500000] ^= change;
        PeBuilder b(false);
        b.addSection({.name = ".text", .data = code});
        return b.build();
    };
    const struct {
        const char* what;
        std::function<Bytes()> first, second;
    } cases[] = {
        {"a code section of no bytes",
         [&] { return sampleBytes(false); },
         [&] {
             Bytes b = sampleBytes(false);
             put32(b, sectionHeader(b, 0) + 16, 0);
             return b;
         }},
        {"a code section cut off by the end of the file",
         [&] { return sampleBytes(true); },
         [&] {
             Bytes b = sampleBytes(true);
             b.resize(*pe::ByteReader(b).u32(sectionHeader(b, 0) + 20) + 0x21);
             return b;
         }},
        {"an exception table pointing outside the file and the image",
         [&] {
             Program p = sample(true);
             p.exceptionTable = true;
             return buildProgram(p).bytes;
         },
         [&] {
             Program p = sample(true);
             p.exceptionTable = true;
             Bytes b = buildProgram(p).bytes;
             const std::uint32_t pdata = *pe::ByteReader(b).u32(sectionHeader(b, 3) + 20);
             for (std::uint32_t at = pdata; at < pdata + 12 * 6; at += 4)
                 put32(b, at, 0x7FFFFFF0u + at);
             return b;
         }},
        {"1,000,000 tiny functions", [&] { return tinyFunctions(0); }, [&] { return tinyFunctions(0x10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes first = c.first(), second = c.second();
        const pe::PeImage a = mustParse(first), b = mustParse(second);
        const ChangeSet set = changes::findChanges(a, b);
        EXPECT_LE(set.hunks.size(), changes::kMaxHunks);
        EXPECT_FALSE(changes::findChanges(a, a).summary.anyChange());
        EXPECT_FALSE(changes::findChanges(b, b).summary.anyChange());
    }
}

// A call moved to another function that starts with the same bytes still names another
// function: changed, not moved.
TEST(FindChanges, ACallToALookAlikeFunctionIsAChange)
{
    Program a;
    a.functions = {{"main", {call(1)}},
                   {"first", {raw({0xB8, 0x01, 0x00, 0x00, 0x00})}},
                   {"second", {raw({0xB8, 0x01, 0x00, 0x00, 0x00}), raw({0x31, 0xC0})}}};
    Program b = a;
    b.functions[0].ops[0] = call(2);
    const ChangeSet set = changesBetween(a, b);
    EXPECT_EQ(set.summary.instructionsChanged, 1u);
    EXPECT_EQ(set.summary.moved, 0u);
}

namespace {

// One build and the next, unlike in everything that a mix-up of the two files would show: the
// second loads at another image base, so every address differs; `grow` (exported as `grew` in
// the second) gains an instruction, so the functions after it move 16 bytes and its jump moves
// with its target; the unnamed function's call goes from `five` to `three`, where, with the
// shift, the first file's `four` lay, so only the right file's map tells the change from a
// move; an import added ahead of the one called moves its slot; a longer string moves the
// table of function pointers behind it, and one of those pointers is retargeted.
Program rebasedBuild(bool second)
{
    Program p;
    p.imageBase = second ? 0x10000000 : 0x400000;
    p.strings = {"first string", second ? "second string, reworded" : "second string"};
    p.imports = {{"KERNEL32.dll", second ? std::vector<ImportFunction>{{"GetTickCount"}, {"ExitProcess"}}
                                          : std::vector<ImportFunction>{{"ExitProcess"}}}};
    // jz over to the import call, however far it lies.
    std::vector<Op> grow = {call(4), raw({0x74, std::uint8_t(second ? 0x16 : 0x0F)}), raw({0xB8, 0x05, 0x00, 0x00, 0x00}),
                            call(5), nameString(0), callImport(second ? 1 : 0)};
    if (second)
        grow.insert(grow.begin() + 3, raw(kStore));
    p.functions = {
        {"main", {call(1), call(2)}},
        {"", {nameString(0), call(second ? 3 : 5), loadVariable(1)}},
        {second ? "grew" : "grow", grow},
        {"three", {raw({0xB8, 0x01, 0x00, 0x00, 0x00})}},
        {"four", {raw({0xB8, 0x02, 0x00, 0x00, 0x00})}},
        {"five", {raw({0xB8, 0x03, 0x00, 0x00, 0x00})}},
    };
    p.pointers = {2, second ? 3 : 4, 5};
    return p;
}

// A change set as text that a failed comparison shows at a glance: per hunk its section, its
// functions (code) or meaning (data) and counts, then per line a mark (' ' same, '~' moved,
// '-' deleted, '!' deleted and changed into the next line, '+' inserted), both addresses, the
// text and, after '|', the second file's text where the line has one of its own.
std::string rendered(const ChangeSet& set, bool codeOnly)
{
    const auto address = [](const std::optional<std::uint64_t>& va) { return va ? pe::hexUpper(*va, 8) : "--------"; };
    std::string out;
    for (const auto& h : set.hunks) {
        if (codeOnly && !h.code)
            continue;
        out += h.section + " " + (h.code ? h.functionA + " / " + h.functionB : h.meaning) + ": " +
               std::to_string(h.changed) + " changed, " + std::to_string(h.inserted) + " inserted, " +
               std::to_string(h.deleted) + " deleted\n";
        for (const auto& l : h.lines) {
            const char* mark = l.kind == LineKind::Same       ? " "
                               : l.kind == LineKind::Moved    ? "~"
                               : l.kind == LineKind::Inserted ? "+"
                               : l.paired                     ? "!"
                                                              : "-";
            out += std::string(mark) + " " + address(l.addressA) + " " + address(l.addressB) + "  " + l.text +
                   (l.textB.empty() ? "" : "  | " + l.textB) + "\n";
        }
    }
    for (const auto& m : set.moved)
        out += "moved: " + std::to_string(m.instructions) + " in " + m.function + "\n";
    for (const auto& n : set.notes)
        out += "note: " + n + "\n";
    const auto& s = set.summary;
    return out + "functions " + std::to_string(s.functionsChanged) + ", changed " + std::to_string(s.instructionsChanged) +
           ", inserted " + std::to_string(s.inserted) + ", deleted " + std::to_string(s.deleted) + ", moved " +
           std::to_string(s.moved) + ", data hunks " + std::to_string(s.dataHunks) + "\n";
}

} // namespace

TEST(FindChanges, EachFileKeepsItsOwnAddressesTextsAndNames)
{
    const BuiltProgram first = buildProgram(rebasedBuild(false)), second = buildProgram(rebasedBuild(true));
    const pe::PeImage a = mustParse(first.bytes), b = mustParse(second.bytes);
    EXPECT_EQ("\n" + rendered(changes::findChanges(a, b), false), R"x(
.text function at 00401010 / function at 10001010: 1 changed, 0 inserted, 0 deleted
~ 00401010 10001010  push 402000h  | push 10002000h
! 00401015 --------  call 00401060h
+ -------- 10001015  call 10001050h
~ 0040101A 1000101A  mov eax, dword ptr [00403004h]  | mov eax, dword ptr [10003004h]
  0040101F 1000101F  ret
.text grow / grew: 0 changed, 1 inserted, 0 deleted
~ 00401020 10001020  call 00401050h  | call 10001060h
~ 00401025 10001025  jz 00401036h  | jz 1000103Dh
  00401027 10001027  mov eax, 05h
+ -------- 1000102C  mov dword ptr [ebp-08h], 12345678h
~ 0040102C 10001033  call 00401060h  | call 10001070h
~ 00401031 10001038  push 402000h  | push 10002000h
~ 00401036 1000103D  call dword ptr [00406050h]  | call dword ptr [10006068h]
.rdata section .rdata at RVA 0000200D: 2 changed, 1 inserted, 0 deleted
  00402000 10002000  666972737420737472696E6700        |first string.|
- 0040200D --------  7365636F6E6420737472696E6700      |second string.|
+ -------- 1000200D  7365636F6E6420737472696E672C2072  |second string, r|
+ -------- 1000201D  65776F7264656400                  |eworded.|
  0040201B 10002025  000100000020104000                |..... .@.|
- 00402024 --------  50104000                          |P.@.|
+ -------- 10002030  50100010                          |P...|
  00402028 10002034  60104000                          |`.@.|
.edata export name grow: 1 changed, 0 inserted, 0 deleted
  00405052 10005052  0100020003000400                  |........|
  0040505A 1000505A  70726F6772616D2E646C6C00          |program.dll.|
  00405066 10005066  6D61696E00                        |main.|
- 0040506B --------  67726F7700                        |grow.|
+ -------- 1000506B  6772657700                        |grew.|
  00405070 10005070  746872656500666F757200            |three.four.|
  0040507B 1000507B  6669766500                        |five.|
.idata import descriptor 1 (KERNEL32.dll) OriginalFirstThunk: 2 changed, 0 inserted, 0 deleted
- 00406000 --------  48600000                          |H`..|
+ -------- 10006000  58600000                          |X`..|
  00406004 10006004  000000000000000028600000          |........(`..|
- 00406010 --------  50600000                          |P`..|
+ -------- 10006010  64600000                          |d`..|
  00406014 10006014  00000000000000000000000000000000  |................|
  00406024 10006024  00000000                          |....|
  00406028 10006028  4B45524E454C33322E646C6C00000000  |KERNEL32.dll....|
.idata hint/name of KERNEL32.dll!GetTickCount: 2 changed, 1 inserted, 0 deleted
  00406028 10006028  4B45524E454C33322E646C6C00000000  |KERNEL32.dll....|
+ -------- 10006038  4765745469636B436F756E7400000000  |GetTickCount....|
  00406038 10006048  4578697450726F636573730000000000  |ExitProcess.....|
- 00406048 --------  36600000                          |6`..|
+ -------- 10006058  3660000046600000                  |6`..F`..|
  0040604C 10006060  00000000                          |....|
- 00406050 --------  36600000                          |6`..|
+ -------- 10006064  3660000046600000                  |6`..F`..|
  00406054 1000606C  00000000                          |....|
moved: 5 in grow
moved: 2 in function at 00401010
note: 5 pointers in data moved along with what they point at
functions 2, changed 1, inserted 1, deleted 0, moved 7, data hunks 4
)x");
    // The other way round, what was inserted is deleted, and each file's addresses, texts and
    // names go with it; the moved instructions are counted in the functions of the file now first.
    EXPECT_EQ("\n" + rendered(changes::findChanges(b, a), true), R"x(
.text function at 10001010 / function at 00401010: 1 changed, 0 inserted, 0 deleted
~ 10001010 00401010  push 10002000h  | push 402000h
! 10001015 --------  call 10001050h
+ -------- 00401015  call 00401060h
~ 1000101A 0040101A  mov eax, dword ptr [10003004h]  | mov eax, dword ptr [00403004h]
  1000101F 0040101F  ret
.text grew / grow: 0 changed, 0 inserted, 1 deleted
~ 10001020 00401020  call 10001060h  | call 00401050h
~ 10001025 00401025  jz 1000103Dh  | jz 00401036h
  10001027 00401027  mov eax, 05h
- 1000102C --------  mov dword ptr [ebp-08h], 12345678h
~ 10001033 0040102C  call 10001070h  | call 00401060h
~ 10001038 00401031  push 10002000h  | push 402000h
~ 1000103D 00401036  call dword ptr [10006068h]  | call dword ptr [00406050h]
moved: 5 in grew
moved: 2 in function at 10001010
note: 6 pointers in data moved along with what they point at
functions 2, changed 1, inserted 0, deleted 1, moved 7, data hunks 4
)x");
}

// Debug information changes whenever code moves: its sections (named through the string table,
// as linkers store ".debug_info") are counted per section and set apart from the hunks, unless
// asked for as hunks; the rest of the data is compared as before.
TEST(FindChanges, DebugInformationIsSetApart)
{
    const auto build = [](std::uint8_t debugByte, std::size_t lineSize, std::uint8_t dataByte) {
        PeBuilder b(false);
        b.addSection({.name = ".text", .data = codeBytes(0x40)});
        Bytes rdata(0x100, 0x11);
        rdata[0x80] = dataByte;
        b.addSection({.name = ".rdata", .data = rdata, .characteristics = 0x40000040});
        Bytes info(0x300, 0x22);
        for (std::size_t at = 0x10; at < 0x40; ++at)
            info[at] = debugByte;
        b.addSection({.name = ".debug_info", .data = info, .characteristics = 0x42000040});
        b.addSection({.name = ".debug_line", .data = Bytes(lineSize, 0x33), .characteristics = 0x42000040});
        b.coffTable({});
        return mustParse(b.build());
    };
    const pe::PeImage a = build(1, 0x40, 0x11), b = build(2, 0x48, 0x12);
    const ChangeSet set = changes::findChanges(a, b);
    ASSERT_EQ(set.debug.size(), 2u);
    EXPECT_EQ(set.debug[0].section, ".debug_info");
    EXPECT_EQ(set.debug[0].differingBytes, 0x30u);
    EXPECT_EQ(set.debug[1].section, ".debug_line");
    EXPECT_EQ(set.debug[1].differingBytes, 8u) << "the longer one's own bytes";
    EXPECT_EQ(set.debug[1].sizeA, 0x40u);
    EXPECT_EQ(set.debug[1].sizeB, 0x48u);
    for (const changes::Hunk& h : set.hunks)
        EXPECT_EQ(h.section, ".rdata");
    EXPECT_EQ(set.summary.dataHunks, 1u);
    const std::string text = changes::changesText(set, "a", "b", 8);
    EXPECT_NE(text.find("\ndebug information differs: .debug_info 48 bytes, .debug_line 8 bytes\n"), std::string::npos);
    // The table of what changed comes first: one row, the data hunk's.
    const std::string table = text.substr(0, text.find("@@"));
    EXPECT_EQ(table.substr(0, 74), "--- a\n+++ b\n  hunks  changed  inserted  deleted  function or data\n      1 ");
    EXPECT_TRUE(table.ends_with(std::to_string(set.hunks[0].changed) + "         0        0  .rdata (data)\n\n"))
        << table;
    EXPECT_EQ(changes::debugLine({{".debug_info", 3120, 0, 0}, {".debug_str", 1, 0, 0}}),
              "debug information differs: .debug_info 3,120 bytes, .debug_str 1 byte");

    // Asked for, they are data like any other.
    const ChangeSet all = changes::findChanges(a, b, changes::ChangeOptions{changes::kDefaultContext, true});
    EXPECT_TRUE(all.debug.empty());
    std::size_t debugHunks = 0;
    for (const changes::Hunk& h : all.hunks)
        debugHunks += h.section.starts_with(".debug_") ? 1 : 0;
    EXPECT_GE(debugHunks, 2u);
    EXPECT_EQ(changes::debugLine(all.debug), "");
    // Alike debug information says nothing.
    EXPECT_TRUE(changes::findChanges(a, build(1, 0x40, 0x12)).debug.empty());
}

// Go's linker keeps the COFF symbol table in a section of its own, ".symtab": it is debug
// information, whatever its name. So are the debug directory and the records it names (the
// CodeView record's path differs with the build folder).
TEST(FindChanges, TheSymbolTableAndTheDebugDirectoryAreDebugInformation)
{
    const auto build = [](std::uint8_t symbolByte, const std::string& pdbPath) {
        PeBuilder b(true);
        b.addSection({.name = ".text", .data = codeBytes(0x40)});
        Bytes rdata(0x200, 0);
        b.addSection({.name = ".rdata", .data = rdata, .characteristics = 0x40000040, .virtualAddress = 0x2000});
        b.addSection({.name = ".symtab", .data = Bytes(0x100, symbolByte), .characteristics = 0x42000040});
        Bytes bytes = b.build();
        const fixtures::Layout& l = b.layout();
        const std::uint32_t symtab = get32(bytes, l.sectionHeaders[2] + 20), raw = get32(bytes, l.sectionHeaders[1] + 20);
        put32(bytes, l.ntHeaders + 4 + 8, symtab); // PointerToSymbolTable, in .symtab
        put32(bytes, l.ntHeaders + 4 + 12, 4);
        put32(bytes, raw + 12, 2);                                          // a CodeView entry
        put32(bytes, raw + 16, std::uint32_t(24 + pdbPath.size() + 1));
        put32(bytes, raw + 24, raw + 0x40);
        put32(bytes, raw + 0x40, 0x53445352);
        std::copy(pdbPath.begin(), pdbPath.end(), bytes.begin() + raw + 0x58);
        put32(bytes, l.dataDirectories + 6 * 8, 0x2000);
        put32(bytes, l.dataDirectories + 6 * 8 + 4, 28);
        return mustParse(bytes);
    };
    const pe::PeImage a = build(1, "/b/first/x.pdb"), b = build(2, "/b/second/x.pdb");
    const ChangeSet set = changes::findChanges(a, b);
    EXPECT_TRUE(set.hunks.empty()) << set.hunks.front().section;
    ASSERT_EQ(set.debug.size(), 2u);
    EXPECT_EQ(set.debug[0].section, "debug directory");
    // "first/x.pdb" against "second/x.pdb" byte by byte (12), the longer one's last byte and
    // the record's size in the directory entry.
    EXPECT_EQ(set.debug[0].differingBytes, 14u);
    EXPECT_EQ(set.debug[1].section, ".symtab");
    EXPECT_EQ(set.debug[1].differingBytes, 0x100u);
    EXPECT_FALSE(set.summary.anyChange());

    // Entries that claim the whole file, many times over, hide nothing: a record in code or in
    // the headers is no record, and what the entries share counts once.
    const auto hostile = [&](std::uint8_t codeByte) {
        PeBuilder p(false);
        Bytes code = codeBytes(0x40);
        code[0x10] = codeByte;
        p.addSection({.name = ".text", .data = code});
        p.addSection({.name = ".rdata", .data = Bytes(0x400, 0), .characteristics = 0x40000040, .virtualAddress = 0x2000});
        Bytes bytes = p.build();
        const fixtures::Layout& l = p.layout();
        const std::uint32_t raw = get32(bytes, l.sectionHeaders[1] + 20);
        for (std::uint32_t k = 0; k < 18; ++k) {
            put32(bytes, raw + 28 * k + 16, k % 2 ? std::uint32_t(bytes.size()) : 0x100);
            put32(bytes, raw + 28 * k + 24, k % 2 ? 0 : raw + 0x200);
        }
        put32(bytes, l.dataDirectories + 6 * 8, 0x2000);
        put32(bytes, l.dataDirectories + 6 * 8 + 4, 28 * 18);
        return mustParse(bytes);
    };
    const pe::PeImage h1 = hostile(0x90), h2 = hostile(0x91);
    const std::uint64_t rdata = h1.sections[1].pointerToRawData;
    EXPECT_EQ(pe::debugDirectoryRanges(h1), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                                                {rdata, rdata + 28 * 18}, {rdata + 0x200, rdata + 0x300}}));
    const ChangeSet changed = changes::findChanges(h1, h2);
    EXPECT_EQ(changed.summary.functionsChanged, 1u) << "the code change is still seen";
}

// MSVC calls imports through stubs (`jmp [slot]`), and a build may call another stub of the
// same import: such a call is the same target, not a change. Both architectures.
TEST(FindChanges, StubsOfTheSameImportAreTheSameTarget)
{
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        const auto program = [pe64](bool secondStub) {
            Program p;
            p.pe64 = pe64;
            p.imports = {{"VCRUNTIME140.dll", {{"memcpy"}, {"memset"}}}};
            p.functions = {{"main", {call(secondStub ? 3 : 1), call(2), raw({0x31, 0xC0})}},
                           {"", {jumpImport(0)}},
                           {"", {jumpImport(1)}}};
            if (secondStub)
                p.functions.push_back({"", {jumpImport(0)}}); // another stub of memcpy
            return p;
        };
        const ChangeSet set = changesBetween(program(false), program(true));
        EXPECT_EQ(set.summary.instructionsChanged, 0u);
        for (const changes::Hunk& h : set.hunks)
            EXPECT_NE(h.functionA, "main") << "main calls memcpy as before";
        // A call through a stub of another import is a change.
        Program other = program(false);
        other.functions[0].ops[0] = call(2);
        EXPECT_EQ(changesBetween(program(false), other).summary.instructionsChanged, 1u);
        // A DLL with its version in its name, the next version: the same imports.
        Program versioned = program(false), next = program(false);
        versioned.imports[0].name = "GGML.V0.7.0.dll";
        next.imports[0].name = "GGML.V0.9.0.dll";
        next.importsAfterCode = true; // and its table elsewhere
        const ChangeSet renamed = changesBetween(versioned, next);
        EXPECT_EQ(renamed.summary.instructionsChanged + renamed.summary.functionsChanged, 0u);
    }
}

// Two builds loaded at different preferred bases: every absolute address (x86 operands, pointers
// in data) is compared as the RVA it names, so nothing changed; the same edit is found as
// without the rebase.
TEST(FindChanges, ARebasedBuildIsTheSameProgram)
{
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(pe64 ? "PE32+" : "PE32");
        Program a = sample(pe64);
        a.pointers = {1, 3};
        // A variable past .data's virtual size, in the page the section fills (as a linker's
        // end markers are): still the same place.
        a.functions[5].ops.push_back(loadVariable(6));
        Program b = a;
        b.imageBase = pe64 ? 0x180000000ull : 0x10000000;
        const ChangeSet same = changesBetween(a, b);
        EXPECT_FALSE(same.summary.anyChange());
        EXPECT_TRUE(same.hunks.empty());
        b.functions[2].ops[0] = raw({0xB9, 0x08, 0x00, 0x00, 0x00}); // beta: mov ecx, 8
        const ChangeSet edited = changesBetween(a, b);
        EXPECT_EQ(edited.summary.instructionsChanged, 1u);
        ASSERT_EQ(edited.hunks.size(), 1u);
        EXPECT_EQ(edited.hunks[0].functionA, "beta");
    }
}

// Two neighbouring functions changed at their starts: the second one's hunk has the end of the
// first as its context before, and is still named by the function that holds its change.
TEST(FindChanges, AHunkIsNamedByTheFunctionOfItsFirstChange)
{
    const auto program = [](std::uint8_t first, std::uint8_t second) {
        Program p;
        std::vector<Op> longer{raw({0xB8, first, 0, 0, 0})};
        for (int k = 0; k < 10; ++k)
            longer.push_back(raw({0x31, 0xC0}));
        p.functions = {{"main", {call(1), call(2)}},
                       {"one", longer},
                       {"two", {raw({0xB9, second, 0, 0, 0}), raw({0x31, 0xC0})}}};
        return p;
    };
    const ChangeSet set = changesBetween(program(1, 2), program(3, 4));
    ASSERT_EQ(set.hunks.size(), 2u);
    EXPECT_EQ(set.hunks[0].functionA, "one");
    EXPECT_EQ(set.hunks[1].functionA, "two");
    EXPECT_EQ(set.hunks[1].functionB, "two");
    EXPECT_EQ(set.hunks[1].lines.front().text, "int3") << "its context is the padding after one";
}

namespace {

const char* archName(bool pe64)
{
    return pe64 ? " (PE32+)" : " (PE32)";
}

std::string shownChanges(const ChangeSet& set, bool pe64)
{
    return "\n" + changes::changesText(set, "a", "b", pe64 ? 16 : 8);
}

std::size_t dataHunksIn(const ChangeSet& set, const std::string& section)
{
    return static_cast<std::size_t>(
        std::count_if(set.hunks.begin(), set.hunks.end(), [&](const auto& h) { return !h.code && h.section == section; }));
}

} // namespace

// Data is lined up by what its pointers name: a table of string pointers is neither zero
// padding nor another table, so a string that grows in front of it (into its alignment padding,
// or past it) is the one change, and the code that reads the table, a switch's jump table
// among it, is alike or moved.
TEST(FindChanges, DataLinesUpByWhatItsPointersName)
{
    const auto program = [](bool pe64, std::size_t growth) {
        Program p;
        p.pe64 = pe64;
        p.strings = {"the first string of all", "short"};
        for (int k = 0; k < 14; ++k)
            p.strings.push_back("string number " + std::to_string(k));
        p.strings[1].append(growth, '+');
        for (int k = 0; k < 16; ++k)
            p.stringPointers.push_back(15 - k);
        p.stringPointersAlign = 32;
        p.functions = {{"main", {stringTableAddress(), call(1), call(2), call(3)}},
                       {"first", {loadTableEntry(0), loadTableEntry(7)}},
                       {"last", {loadTableEntry(15), nameString(15)}},
                       {"pick", {switchOn({1, 2, 3}), movEax(1), movEax(2), movEax(3)}}};
        return p;
    };
    for (bool pe64 : {false, true}) {
        for (std::size_t growth : {3u, 40u}) {
            SCOPED_TRACE("a string grown by " + std::to_string(growth) + archName(pe64));
            const ChangeSet set = changesBetween(program(pe64, 0), program(pe64, growth));
            EXPECT_EQ(set.summary.dataHunks, 1u) << shownChanges(set, pe64);
            EXPECT_EQ(dataHunksIn(set, ".rdata"), 1u);
            EXPECT_EQ(set.summary.functionsChanged, 0u) << shownChanges(set, pe64);
            EXPECT_EQ(set.summary.instructionsChanged, 0u);
        }
    }
}

// x86 has no function table: a function reached only through a table of pointers, one whose
// address an instruction takes, and one that only GCC's unwind entries name start functions of
// their own; the places a switch jumps to do not. A change is named by its own function.
TEST(FindChanges, FunctionsStartWhereTheImageSaysNotOnlyWhereCallsGo)
{
    const auto program = [](bool unwind, int edited) {
        Program p;
        p.ehFrame = unwind;
        p.pointers = {2};
        p.functions = {{"main", {call(1), functionAddress(3)}},
                       {"", {switchOn({1, 2, 3}), movEax(1), movEax(2), movEax(3), movEcx(4)}},
                       {"", {movEax(5), movEcx(6)}}, // through the table of pointers only
                       {"", {movEax(7), movEcx(8)}}, // its address taken only
                       {"", {movEax(9), movEcx(10)}}}; // named by nothing but its unwind entry
        if (edited == 1)
            p.functions[1].ops[4] = movEcx(40); // past the switch's targets
        else if (edited >= 2)
            p.functions[std::size_t(edited)].ops[1] = movEcx(99);
        return p;
    };
    const struct {
        const char* what;
        bool unwind;
        int edited;
    } cases[] = {
        {"a function with a switch, after its cases", false, 1},
        {"a function reached through a table of pointers", false, 2},
        {"a function whose address is taken", false, 3},
        {"a function that only its unwind entry names", true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BuiltProgram first = buildProgram(program(c.unwind, 0));
        const ChangeSet set = changesBetween(program(c.unwind, 0), program(c.unwind, c.edited));
        ASSERT_EQ(set.hunks.size(), 1u) << shownChanges(set, false);
        EXPECT_EQ(set.hunks[0].functionA,
                  "function at " + pe::hexUpper(first.imageBase + first.functionRvas[std::size_t(c.edited)], 8));
        EXPECT_EQ(set.summary.instructionsChanged, 1u);
    }
}

// New functions after the last one: each is an entry of its own, named as the second file names
// it, with its instructions counted as inserted; the function before them is unchanged.
TEST(FindChanges, EachNewFunctionIsAnEntryOfItsOwn)
{
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(archName(pe64));
        Program a;
        a.pe64 = pe64;
        a.functions = {{"main", {call(1)}}, {"fn1", {movEax(1), movEcx(2)}}};
        Program b = a;
        b.functions.push_back({"fn2", {movEax(3)}});
        b.functions.push_back({"fn3", {movEax(4), movEcx(5), raw(kStore)}});
        b.functions.push_back({"fn4", {movEcx(6)}});
        const ChangeSet set = changesBetween(a, b);
        std::vector<std::pair<std::string, std::uint64_t>> entries;
        for (const changes::HunkGroup& g : changes::groupHunks(set))
            if (g.code)
                entries.emplace_back(g.title, g.inserted);
        EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::uint64_t>>{{"fn2", 2}, {"fn3", 4}, {"fn4", 2}}))
            << shownChanges(set, pe64);
        EXPECT_EQ(set.summary.functionsChanged, 3u);
        EXPECT_EQ(set.summary.inserted, 8u);
        // An instruction put into the middle of fn1 (with fn1's code that follows moved, a
        // side with no line of its own there) is still fn1's.
        Program c = a;
        c.functions[1].ops.insert(c.functions[1].ops.begin() + 1, raw(kStore));
        const ChangeSet inserted = changesBetween(a, c);
        ASSERT_EQ(inserted.hunks.size(), 1u) << shownChanges(inserted, pe64);
        EXPECT_EQ(inserted.hunks[0].functionA, "fn1");
        EXPECT_EQ(inserted.hunks[0].functionB, "fn1");
    }
}

// GCC's unwind entries for x86 name each function by its distance from the entry itself: when
// code moves they move along, and only the entry of the function that grew differs.
TEST(FindChanges, UnwindEntriesMoveWithTheirFunctions)
{
    Program a;
    a.ehFrame = true;
    a.functions = {{"main", {call(1), call(2), call(3), call(4)}},
                   {"one", {movEax(1)}},
                   {"two", {movEax(2), call(3)}},
                   {"three", {movEax(3)}},
                   {"four", {movEcx(4)}}};
    Program b = a;
    b.functions[1].ops.push_back(raw(kStore)); // one grows by a 16-byte step: the rest move
    b.functions[1].ops.push_back(raw(kStore));
    ASSERT_EQ(buildProgram(b).functionRvas[2], buildProgram(a).functionRvas[2] + 16);
    const ChangeSet set = changesBetween(a, b);
    EXPECT_EQ(set.summary.functionsChanged, 1u) << shownChanges(set, false);
    EXPECT_EQ(dataHunksIn(set, ".eh_frame"), 1u) << "one's range, and nothing else";
    EXPECT_EQ(set.summary.dataHunks, 1u) << shownChanges(set, false);
}

// Linkers leave markers just past a section's end (the list of runtime relocations, as mingw-w64
// writes it): as far past the end of the same section is the same place, wherever the end went.
TEST(FindChanges, MarkersPastASectionsEndMoveWithIt)
{
    const auto program = [](int variables) {
        Program p;
        p.variables = variables;
        p.functions = {{"main", {loadVariable(variables), loadVariable(variables + 2), movEax(1)}}};
        return p;
    };
    const ChangeSet set = changesBetween(program(4), program(6));
    EXPECT_EQ(set.summary.instructionsChanged, 0u) << shownChanges(set, false);
    EXPECT_EQ(set.summary.moved, 2u);
}

// Variables that hold nothing yet (.bss, or zeros in .data) have no content to line up by: when
// one is put in front of the others, the code that names them tells where each went. One
// instruction naming another such variable is still a change.
TEST(FindChanges, BlankVariablesMoveAsTheCodeNamingThemSays)
{
    const auto program = [](bool pe64, bool bss, int first) {
        Program p;
        p.pe64 = pe64;
        p.bssVariables = 12;
        p.variables = 12;
        const auto load = [bss](int v) { return bss ? loadBss(v) : loadVariable(v); };
        p.functions = {{"main", {call(1), call(2), load(first)}},
                       {"one", {load(first + 1), load(first + 2), movEax(1)}},
                       {"two", {load(first + 3), movEcx(2), load(first + 4)}}};
        return p;
    };
    for (bool pe64 : {false, true}) {
        for (bool bss : {true, false}) {
            SCOPED_TRACE(std::string(bss ? ".bss" : "zeros in .data") + archName(pe64));
            const ChangeSet moved = changesBetween(program(pe64, bss, 1), program(pe64, bss, 2));
            EXPECT_EQ(moved.summary.functionsChanged, 0u) << shownChanges(moved, pe64);
            EXPECT_EQ(moved.summary.moved, 5u);
            Program other = program(pe64, bss, 1);
            other.functions[2].ops[0] = bss ? loadBss(9) : loadVariable(9);
            const ChangeSet changed = changesBetween(program(pe64, bss, 1), other);
            EXPECT_EQ(changed.summary.instructionsChanged, 1u) << shownChanges(changed, pe64);
            // One function naming the next variable in each of three places: still its change,
            // though three places look moved alike.
            Program reader = program(pe64, bss, 1), next = reader;
            const auto load = [bss](int v) { return bss ? loadBss(v) : loadVariable(v); };
            reader.functions.push_back({"reader", {load(6), load(7), load(8)}});
            next.functions.push_back({"reader", {load(7), load(8), load(9)}});
            const ChangeSet shifted = changesBetween(reader, next);
            EXPECT_EQ(shifted.summary.instructionsChanged, 3u) << shownChanges(shifted, pe64);
        }
    }
    // Zeros are padding only while they grow or shrink by a little: an array of them emptied
    // out is data that changed.
    Program many, few;
    many.variables = 600;
    few.variables = 25;
    many.functions = few.functions = {{"main", {loadVariable(0), movEax(1)}}};
    const ChangeSet shrunk = changesBetween(many, few);
    EXPECT_EQ(shrunk.summary.dataHunks, 1u) << shownChanges(shrunk, false);
}

// x64 images for the Microsoft ABI keep their type and exception data as RVAs that no table
// lists (a load configuration tells which linkers made them): when code moves, such words are
// judged by what they name, and the code naming the table moves along with it.
TEST(FindChanges, RvasNoTableListsMoveWithWhatTheyName)
{
    const auto program = [](bool grown) {
        Program p;
        p.pe64 = true;
        p.functionRvaTable = {1, 2, 3, 2};
        p.functions = {{"main", {call(1), call(2), call(3), moveAddress(Place::RvaTable, 0), moveAddress(Place::RvaTable, 3)}},
                       {"one", {movEax(1)}},
                       {"two", {movEax(2), movEcx(2)}},
                       {"three", {movEcx(3)}}};
        if (grown)
            p.functions[1].ops.insert(p.functions[1].ops.end(), {raw(kStore), raw(kStore)});
        return p;
    };
    ASSERT_EQ(buildProgram(program(true)).functionRvas[2], buildProgram(program(false)).functionRvas[2] + 16);
    const ChangeSet set = changesBetween(program(false), program(true));
    EXPECT_EQ(set.summary.dataHunks, 0u) << shownChanges(set, true);
    EXPECT_EQ(set.summary.functionsChanged, 1u);
    EXPECT_EQ(set.summary.instructionsChanged, 0u);
    ASSERT_EQ(set.hunks.size(), 1u);
    EXPECT_EQ(set.hunks[0].functionA, "one");
}

// Data alike but for where it lies (a structure repeated, one copy of it dropped) lines up with
// a twin: the code that names it says which. A place many alike instructions name moves with
// them; the one instruction naming another place is still a change.
TEST(FindChanges, CodeSaysWhereRepeatedDataWent)
{
    const auto program = [](bool dropped, int read) {
        Program p;
        p.pe64 = true;
        p.strings = {"left", "middle", "right", "alone"};
        p.stringPointers = dropped ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 1, 2, 0, 1, 2, 3};
        const int copy = dropped ? 0 : 3; // the second copy's entries, or the only one's
        p.functions = {{"main", {call(1), call(2), loadTableEntry(copy + read)}},
                       {"one", {loadTableEntry(copy + 1), movEax(1)}},
                       {"two", {loadTableEntry(copy + 2), loadTableEntry(copy + 3)}}};
        return p;
    };
    const ChangeSet moved = changesBetween(program(false, 0), program(true, 0));
    EXPECT_EQ(moved.summary.instructionsChanged, 0u) << shownChanges(moved, true);
    EXPECT_EQ(moved.summary.functionsChanged, 0u);
    const ChangeSet changed = changesBetween(program(false, 0), program(true, 1));
    EXPECT_EQ(changed.summary.instructionsChanged, 1u) << shownChanges(changed, true);
}

// Windows keeps much of its text as UTF-16: such a string is the same text wherever a build put
// it, and is not cut inside as it lines up.
TEST(FindChanges, WideStringsAreTheSameTextWhereverTheyWent)
{
    const auto wide = [](const std::string& s) {
        std::string out;
        for (char c : s)
            out += {c, '\0'};
        return out + '\0'; // with the builder's zero, a wide one
    };
    const auto program = [&](bool swapped) {
        Program p;
        p.pe64 = true;
        p.strings = {wide("first text of all"), wide("second text"), "narrow"};
        if (swapped)
            std::swap(p.strings[0], p.strings[1]);
        p.functions = {{"main", {nameString(swapped ? 1 : 0), call(1)}}, {"other", {nameString(swapped ? 0 : 1), nameString(2)}}};
        return p;
    };
    const ChangeSet set = changesBetween(program(false), program(true));
    EXPECT_EQ(set.summary.instructionsChanged, 0u) << shownChanges(set, true);
    EXPECT_EQ(set.summary.functionsChanged, 0u);
}
