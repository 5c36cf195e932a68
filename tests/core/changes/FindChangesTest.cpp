// What really changed between two builds: code that only moved is told apart from code that
// changed, on small programs built for each case, for both architectures.
#include <gtest/gtest.h>

#include <functional>

#include "core/changes/ChangeLimits.h"
#include "core/changes/FindChanges.h"
#include "core/pe/ByteReader.h"
#include "core/pe/HexText.h"
#include "support/PeTestUtil.h"
#include "support/ProgramBuilder.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using changes::ChangeSet;
using changes::LineKind;

namespace {

// mov dword ptr [ebp-8], 12345678h: long enough that the functions after it move to the next
// 16-byte boundary.
const Bytes kStore = {0xC7, 0x45, 0xF8, 0x78, 0x56, 0x34, 0x12};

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
