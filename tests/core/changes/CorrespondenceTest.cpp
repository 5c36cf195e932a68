// Which address of the second build stands for one of the first: the address map on its own,
// then the shapes of real builds that only a sound correspondence tells moved from changed
// (another image base, an import table that moved, pointers one past an array, tables of
// string pointers behind strings that grew), and the hunks and counts made from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/changes/AddressMap.h"
#include "core/changes/ChangesText.h"
#include "core/changes/FindChanges.h"
#include "core/pe/VirtualImage.h"
#include "support/NoisyPe.h"
#include "support/PeTestUtil.h"
#include "support/ProgramBuilder.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using changes::ChangeSet;
using changes::LineKind;

namespace {

const Bytes kXor = {0x31, 0xC0}; // xor eax, eax

ChangeSet changesBetween(const Program& a, const Program& b,
                         std::size_t context = changes::kDefaultContext)
{
    return changes::findChanges(mustParse(buildProgram(a).bytes), mustParse(buildProgram(b).bytes),
                                context);
}

// The change set as the command line prints it, for a failed test to show.
std::string shown(const ChangeSet& set, bool pe64 = false)
{
    return "\n" + changes::changesText(set, "a", "b", pe64 ? 16 : 8);
}

std::size_t codeHunks(const ChangeSet& set)
{
    return static_cast<std::size_t>(
        std::count_if(set.hunks.begin(), set.hunks.end(), [](const auto& h) { return h.code; }));
}

std::map<std::string, std::uint64_t> movedByFunction(const ChangeSet& set)
{
    std::map<std::string, std::uint64_t> out;
    for (const auto& m : set.moved)
        out[m.function] += m.instructions;
    return out;
}

const char* arch(bool pe64)
{
    return pe64 ? " (PE32+)" : " (PE32)";
}

} // namespace

// The map on its own: pieces of code and data that lined up, with sections as the last resort.
TEST(AddressMap, PiecesFirstThenSectionsWithinTheAddressSpace)
{
    changes::AddressMap m;
    m.addSection(0x1000, 0x5000, 0x1000);
    m.addPiece(0x1000, 0x5000, 0x10);
    m.addPiece(0x1010, 0x7000, 0x10); // right after the first, lying elsewhere
    m.addPiece(0x1018, 0x9000, 0x10); // over the second's last 8 bytes
    m.addPiece(0x2008, 0xA000, 0x10);
    // Added later, lower down, over the first 8 bytes of the one before.
    m.addPiece(0x2000, 0xB000, 0x10);
    m.addPiece(0x3000, 0xFFFFFFF8, 0x10);
    m.addSection(0x4000, 0xFFFFF000, 0x2000);
    m.finish();
    using A = std::optional<std::uint32_t>;
    const struct {
        const char* what;
        std::uint32_t a;
        A exact, mapped;
    } cases[] = {
        {"the first piece's last byte", 0x100F, 0x500F, 0x500F},
        {"the adjacent piece, lying elsewhere", 0x1010, 0x7000, 0x7000},
        {"where a later piece overlaps: the first added wins", 0x1018, 0x7008, 0x7008},
        {"the later piece's own bytes past the overlap", 0x1020, 0x9008, 0x9008},
        {"one past the last piece: only through its section", 0x1028, A{}, 0x5028},
        {"inside the section only", 0x1800, A{}, 0x5800},
        {"below every piece and section", 0x0FFF, A{}, A{}},
        {"an overlap added lower down: the first added still wins", 0x2008, 0xA000, 0xA000},
        {"the later piece's own bytes before that overlap", 0x2000, 0xB000, 0xB000},
        {"the first piece's own bytes after it", 0x2010, 0xA008, 0xA008},
        {"one past it, with no section around", 0x2018, A{}, A{}},
        {"a piece's byte at the top of the address space", 0x3007, 0xFFFFFFFF, 0xFFFFFFFF},
        {"the next one would map past 2^32", 0x3008, A{}, A{}},
        {"a section's byte at the top of the address space", 0x4FFF, A{}, 0xFFFFFFFF},
        {"the next one would map past 2^32", 0x5000, A{}, A{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m.exact(c.a), c.exact);
        EXPECT_EQ(m.map(c.a), c.mapped);
    }
}

// The builder's .eh_frame reads as a DWARF reader would: a CIE, then one FDE per function whose
// PC begin (a distance from the field itself) lands on the function and whose range is its
// length, then a zero word. Its switch tables lead to the cases they were given.
TEST(ProgramBuilder, EhFrameAndSwitchTablesLeadToTheirCode)
{
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(arch(pe64));
        Program p;
        p.pe64 = pe64;
        p.ehFrame = true;
        p.functions = {{"main", {call(1), call(2)}},
                       {"pick", {switchOn({3, 1, 2}), movEax(1), movEax(2), movEax(3)}},
                       {"", {raw(kXor)}}};
        const BuiltProgram built = buildProgram(p);
        const pe::PeImage image = mustParse(built.bytes);
        const pe::VirtualImage layout(image);
        const auto u32 = [&](std::uint64_t rva) {
            std::array<std::uint8_t, 4> b{};
            EXPECT_EQ(layout.read(rva, b), 4u) << std::hex << rva;
            return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                   std::uint32_t(b[3]) << 24;
        };
        const auto section =
            std::find_if(image.sections.entries().begin(), image.sections.entries().end(),
                         [](const auto& e) { return e.name() == ".eh_frame"; });
        ASSERT_NE(section, image.sections.entries().end());
        ASSERT_EQ(section->virtualAddress, built.ehFrameRva);

        const std::uint32_t cie = built.ehFrameRva;
        EXPECT_EQ(u32(cie + 4), 0u) << "a CIE";
        EXPECT_EQ(u32(cie + 8) & 0xFFFFFF, 0x527A01u) << "version 1, \"zR\"";
        std::uint32_t at = cie + 4 + u32(cie);
        for (std::size_t i = 0; i < built.functionRvas.size(); ++i) {
            SCOPED_TRACE(i);
            const std::uint32_t length = u32(at);
            ASSERT_NE(length, 0u);
            EXPECT_EQ(length % 4, 0u);
            EXPECT_EQ(at + 4 - u32(at + 4), cie) << "its CIE pointer";
            EXPECT_EQ(at + 8 + u32(at + 8), built.functionRvas[i]) << "PC begin, from the field";
            EXPECT_EQ(u32(at + 12), built.functionEnds[i] - built.functionRvas[i]) << "PC range";
            at += 4 + length;
        }
        EXPECT_EQ(u32(at), 0u) << "the terminator";
        EXPECT_EQ(at + 4, section->virtualAddress + section->virtualSize);

        // The switch: its table is the last thing in .rdata, one entry per case.
        const std::uint32_t pick = built.functionRvas[1];
        const std::uint32_t cases = pick + (pe64 ? 16 : 7); // the first op after the switch's jump
        const std::uint32_t caseAt[] = {cases + 10, cases, cases + 5};
        const std::uint32_t field = u32(pick + 3); // lea rdx, [rip+table] / jmp [eax*4+table]
        const std::uint32_t table =
            pe64 ? pick + 7 + field : field - static_cast<std::uint32_t>(built.imageBase);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t entry = u32(table + 4 * k);
            EXPECT_EQ(pe64 ? table + entry : entry - static_cast<std::uint32_t>(built.imageBase),
                      caseAt[k])
                << k;
        }
    }
}

// Another image base, and everything else real builds have: relocated absolute operands,
// imports called through their slots and through a stub, pointers to functions and strings
// in tables, a switch, .bss and .eh_frame. Not a hunk; on x86 every instruction with an
// absolute operand moved, on x64 (RIP-relative) none did.
TEST(Correspondence, ARebasedBuildIsTheSameProgramThroughAndThrough)
{
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(arch(pe64));
        Program a;
        a.pe64 = pe64;
        a.relocateCode = true;
        a.ehFrame = true;
        a.bssVariables = 8;
        a.strings = {"first string", "second string", "third string"};
        a.stringPointers = {2, 0, 1};
        a.pointers = {1, 3};
        a.imports = {{"KERNEL32.dll", {{"ExitProcess"}, {"GetTickCount"}}}};
        a.functions = {
            {"main",
             {call(1), call(2), call(3), nameString(0), loadVariable(1), callImport(1), call(4)}},
            {"tables",
             {stringTableAddress(), loadTableEntry(2), functionAddress(3),
              moveAddress(Place::Variable, 2)}},
            {"bss",
             {loadBss(0), loadBss(7), moveAddress(Place::Bss, 8)}}, // the last: one past .bss
            {"pick", {switchOn({1, 2, 3}), movEax(1), movEax(2), movEax(3)}},
            {"stub", {jumpImport(0)}},
        };
        Program b = a;
        b.imageBase = pe64 ? 0x7FF600000000ull : 0x10000000;
        const ChangeSet set = changesBetween(a, b);
        EXPECT_TRUE(set.hunks.empty()) << shown(set, pe64);
        EXPECT_FALSE(set.summary.anyChange());
        EXPECT_TRUE(set.debug.empty());
        const std::map<std::string, std::uint64_t> x86 = {
            {"main", 3}, {"tables", 4}, {"bss", 3}, {"pick", 1}, {"stub", 1}};
        EXPECT_EQ(movedByFunction(set), pe64 ? decltype(x86){} : x86) << shown(set, pe64);
    }
}

// The import table in another place (after the code instead of last, or behind another DLL):
// every slot lies elsewhere, yet calls through slots and through stubs name the same imports.
// A call switched to another import is the one change, found either way round.
TEST(Correspondence, ImportsAreTheSameWhereverTheirTableWent)
{
    const auto program = [](bool pe64, bool afterCode, bool extraDll, bool switched) {
        Program p;
        p.pe64 = pe64;
        p.relocateCode = true;
        p.importsAfterCode = afterCode;
        if (extraDll)
            p.imports.push_back({"ADVAPI32.dll", {{"RegCloseKey"}, {"RegOpenKeyExA"}}});
        p.imports.push_back({"KERNEL32.dll", {{"ExitProcess"}, {"GetTickCount"}, {"Sleep"}}});
        const int k = extraDll ? 2 : 0; // KERNEL32's first function, counted over every DLL's
        p.functions = {{"main",
                        {callImport(k + 1), call(1), raw(kXor),
                         callImport(switched ? k + 2 : k + 1), call(2)}},
                       {"", {jumpImport(k + 0)}},
                       {"", {jumpImport(k + 2)}}};
        return p;
    };
    const struct {
        const char* what;
        bool afterCode, extraDll;
    } moves[] = {{"the import section after the code", true, false},
                 {"another DLL ahead", false, true}};
    for (bool pe64 : {false, true}) {
        for (const auto& m : moves) {
            SCOPED_TRACE(std::string(m.what) + arch(pe64));
            const pe::PeImage a = mustParse(buildProgram(program(pe64, false, false, false)).bytes);
            const pe::PeImage b =
                mustParse(buildProgram(program(pe64, m.afterCode, m.extraDll, false)).bytes);
            const pe::PeImage switched =
                mustParse(buildProgram(program(pe64, m.afterCode, m.extraDll, true)).bytes);
            std::vector<changes::ChangeLine> changed[2]; // the changed lines, each way round
            for (bool forward : {true, false}) {
                SCOPED_TRACE(forward ? "first to second" : "second to first");
                const ChangeSet same =
                    forward ? changes::findChanges(a, b) : changes::findChanges(b, a);
                EXPECT_EQ(codeHunks(same), 0u) << shown(same, pe64);
                EXPECT_EQ(same.summary.functionsChanged, 0u);
                const ChangeSet one =
                    forward ? changes::findChanges(a, switched) : changes::findChanges(switched, a);
                EXPECT_EQ(one.summary.instructionsChanged, 1u) << shown(one, pe64);
                EXPECT_EQ(one.summary.inserted + one.summary.deleted, 0u);
                EXPECT_EQ(codeHunks(one), 1u) << shown(one, pe64);
                for (const auto& h : one.hunks) {
                    if (!h.code)
                        continue;
                    EXPECT_EQ(h.functionA, "main");
                    EXPECT_EQ(h.functionB, "main");
                    for (const auto& l : h.lines)
                        if (l.kind == LineKind::Deleted || l.kind == LineKind::Inserted)
                            changed[forward ? 0 : 1].push_back(l);
                }
            }
            // The other way round, what was deleted is inserted, at the same addresses.
            if (changed[0].size() != 2 || changed[1].size() != 2) {
                ADD_FAILURE() << "not one changed pair each way round";
                continue;
            }
            for (std::size_t k = 0; k < 2; ++k) {
                const changes::ChangeLine& there = changed[0][k];
                const changes::ChangeLine& back = changed[1][1 - k];
                EXPECT_NE(there.kind, back.kind);
                EXPECT_EQ(there.text, back.text);
                EXPECT_EQ(there.addressA, back.addressB);
                EXPECT_EQ(there.addressB, back.addressA);
            }
        }
    }
}

// An address is judged by what it names. One past the end of an array (a loop's bound) moves
// with the array, even where what follows the array changed; an address that now names
// something else is a change, even with its bytes alike.
TEST(Correspondence, AnAddressMovesWithWhatItNames)
{
    {
        SCOPED_TRACE("one past the end of an array that moved");
        // The first string grows: the array behind it moves 16 bytes; the string after the array
        // changes, so that nothing lines up at the array's end itself.
        const auto program = [](bool second) {
            const std::string array = "the array of chars";
            Program p;
            p.strings = {second ? "a string that grew by sixteen" : "a string that", array,
                         second ? "AFTER THE ARRAY" : "after the array"};
            const auto end = static_cast<std::int32_t>(array.size() + 1); // with its zero
            p.functions = {{"main", {nameString(1), moveAddress(Place::String, 1, end)}}};
            return p;
        };
        ASSERT_EQ(buildProgram(program(true)).stringRvas[1],
                  buildProgram(program(false)).stringRvas[1] + 16);
        const ChangeSet set = changesBetween(program(false), program(true));
        EXPECT_EQ(codeHunks(set), 0u) << shown(set);
        EXPECT_EQ(set.summary.instructionsChanged, 0u);
        EXPECT_EQ(movedByFunction(set), (std::map<std::string, std::uint64_t>{{"main", 2}}))
            << shown(set);
    }
    // A string put in front: the second file's "alpha string" lies where the first's "beta
    // string" did, and the instruction names that place in both, so its bytes may be alike.
    const struct {
        const char* what;
        bool pe64, rebased;
    } cases[] = {
        {"x86, the bytes alike", false, false},
        {"x86, another image base", false, true},
        {"x64, the bytes alike", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Program a;
        a.pe64 = c.pe64;
        a.strings = {"alpha string", "beta string", "gamma string"};
        a.functions = {{"main", {nameString(1), call(1)}}, {"other", {nameString(2)}}};
        Program b = a;
        b.strings.insert(b.strings.begin(), "omega string");
        b.functions[1].ops = {nameString(3)}; // still gamma
        if (c.rebased)
            b.imageBase = 0x10000000;
        const BuiltProgram first = buildProgram(a), second = buildProgram(b);
        ASSERT_EQ(second.stringRvas[1], first.stringRvas[1]) << "alpha lies where beta did";
        const ChangeSet set = changesBetween(a, b);
        EXPECT_EQ(set.summary.instructionsChanged, 1u) << shown(set, c.pe64);
        EXPECT_EQ(codeHunks(set), 1u) << shown(set, c.pe64);
        for (const auto& h : set.hunks) {
            if (h.code) {
                EXPECT_EQ(h.functionA, "main");
            }
        }
        EXPECT_EQ(movedByFunction(set).count("main"), 0u) << shown(set, c.pe64);
    }
}

// Code added past the end of the last function, or taken from its end: each instruction
// counted once, the hunk named by the function that holds it, either way round.
TEST(Correspondence, TrailingEditsAreCountedAndNamed)
{
    const struct {
        const char* what;
        std::vector<Op> shorter, longer;
        std::uint64_t count;
    } cases[] = {
        {"code after the last function's ret",
         {movEax(1)},
         {movEax(1), raw({0xC3}), raw(kXor), movEcx(2)},
         3},
        {"instructions at the end of the last function",
         {movEax(1)},
         {movEax(1), raw(kXor), movEcx(2)},
         2},
    };
    for (bool pe64 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + arch(pe64));
            Program a;
            a.pe64 = pe64;
            a.functions = {{"main", {call(1), raw(kXor)}}, {"last", c.shorter}};
            Program b = a;
            b.functions[1].ops = c.longer;
            const ChangeSet grown = changesBetween(a, b);
            EXPECT_EQ(grown.summary.inserted, c.count) << shown(grown, pe64);
            EXPECT_EQ(grown.summary.deleted + grown.summary.instructionsChanged, 0u);
            EXPECT_EQ(codeHunks(grown), 1u) << shown(grown, pe64);
            for (const auto& h : grown.hunks)
                EXPECT_EQ(h.functionB, "last");
            const ChangeSet shrunk = changesBetween(b, a);
            EXPECT_EQ(shrunk.summary.deleted, c.count) << shown(shrunk, pe64);
            EXPECT_EQ(shrunk.summary.inserted + shrunk.summary.instructionsChanged, 0u);
            EXPECT_EQ(codeHunks(shrunk), 1u) << shown(shrunk, pe64);
            for (const auto& h : shrunk.hunks)
                EXPECT_EQ(h.functionA, "last");
        }
    }
}

// Each change gets `context` alike lines on either side; two changes whose context would meet
// (2 * context alike lines between them, or fewer) make one hunk, one line more makes two.
// An instruction inserted at a function's start has nothing of it before.
TEST(Correspondence, HunksTakeTheirContextAndMergeWhereItMeets)
{
    constexpr std::size_t context = 2;
    const auto function = [](std::size_t between, std::uint8_t first, std::uint8_t second) {
        std::vector<Op> ops(4, raw(kXor));
        ops.push_back(movEax(first));
        ops.insert(ops.end(), between, raw(kXor));
        ops.push_back(movEcx(second));
        ops.insert(ops.end(), 4, raw(kXor));
        return ops;
    };
    const struct {
        const char* what;
        std::vector<Op> a, b;
        std::vector<std::size_t> lines; // per hunk
        std::uint64_t changed, inserted;
    } cases[] = {
        {"two changes 2 * context + 1 alike lines apart",
         function(2 * context + 1, 1, 1),
         function(2 * context + 1, 2, 2),
         {2 * context + 2, 2 * context + 2},
         2,
         0},
        {"two changes 2 * context alike lines apart",
         function(2 * context, 1, 1),
         function(2 * context, 2, 2),
         {4 * context + 4},
         2,
         0},
        {"an instruction inserted at the start", function(3, 1, 1), {}, {1 + context}, 0, 1},
    };
    for (bool pe64 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + arch(pe64));
            Program a;
            a.pe64 = pe64;
            a.functions = {
                {"main", {call(1), call(2)}}, {"middle", c.a}, {"after", {raw(kXor), raw(kXor)}}};
            Program b = a;
            if (c.b.empty())
                b.functions[1].ops.insert(b.functions[1].ops.begin(), raw(kStore));
            else
                b.functions[1].ops = c.b;
            const ChangeSet set = changesBetween(a, b, context);
            EXPECT_EQ(set.hunks.size(), c.lines.size()) << shown(set, pe64);
            for (std::size_t h = 0; h < std::min(c.lines.size(), set.hunks.size()); ++h) {
                EXPECT_EQ(set.hunks[h].lines.size(), c.lines[h]) << h << shown(set, pe64);
                EXPECT_EQ(set.hunks[h].functionA, "middle");
                EXPECT_EQ(set.hunks[h].functionB, "middle");
            }
            EXPECT_EQ(set.summary.instructionsChanged, c.changed);
            EXPECT_EQ(set.summary.inserted, c.inserted);
            if (c.b.empty() && !set.hunks.empty()) {
                const auto& first = set.hunks[0].lines.front();
                EXPECT_EQ(first.kind, LineKind::Inserted);
                EXPECT_EQ(first.addressB,
                          buildProgram(b).imageBase + buildProgram(b).functionRvas[1]);
            }
        }
    }
}

// The moved instructions of a small program, counted by hand: `one` grows by an instruction,
// so `two` and `three` move 16 bytes. main's calls to them and its taking three's address
// moved; one's call to three moved along with it. On x64 the RIP-relative string and variable
// of two and three moved too; on x86 their absolute addresses are as before.
TEST(Correspondence, MovedInstructionsAreCountedPerFunction)
{
    for (bool pe64 : {false, true}) {
        SCOPED_TRACE(arch(pe64));
        Program a;
        a.pe64 = pe64;
        a.strings = {"a string"};
        a.functions = {{"main", {call(1), call(2), call(3), functionAddress(3)}},
                       {"one", {movEax(5), call(3)}},
                       {"two", {call(3), nameString(0)}},
                       {"three", {loadVariable(0)}}};
        Program b = a;
        b.functions[1].ops.insert(b.functions[1].ops.begin() + 1, raw(kStore));
        ASSERT_EQ(buildProgram(b).functionRvas[2], buildProgram(a).functionRvas[2] + 16);
        const ChangeSet set = changesBetween(a, b);
        std::map<std::string, std::uint64_t> expected = {{"main", 3}, {"one", 1}};
        if (pe64)
            expected.insert({{"two", 1}, {"three", 1}});
        EXPECT_EQ(movedByFunction(set), expected) << shown(set, pe64);
        EXPECT_EQ(set.summary.moved, pe64 ? 6u : 4u);
        EXPECT_EQ(set.summary.inserted, 1u);
        EXPECT_EQ(set.summary.instructionsChanged, 0u);
    }
}

// A table of string pointers right after the strings, at its alignment: a string that grows
// into the padding before it leaves it where it was, one that grows further moves it. Either
// way the one change is the string's; the code that names the table is alike, or moved.
TEST(Correspondence, ATableBehindAGrownStringStaysOrMovesWithIt)
{
    const auto program = [](bool pe64, std::size_t growth, std::uint32_t align) {
        Program p;
        p.pe64 = pe64;
        p.strings = {"first string", "second"}; // 20 bytes with their zeros
        p.strings[1].append(growth, '!');
        p.stringPointers = {0, 1};
        p.stringPointersAlign = align;
        p.functions = {{"main", {stringTableAddress(), loadTableEntry(1), call(1), nameString(0)}},
                       {"reader", {loadTableEntry(0)}}};
        return p;
    };
    const struct {
        const char* what;
        std::size_t growth;
        std::uint32_t align;
        std::uint32_t tableMoves;
        std::uint64_t moved; // main's two references to the table and reader's one
    } cases[] = {
        {"3 bytes into the padding before a 16-byte aligned table", 3, 16, 0, 0},
        {"3 bytes into the padding before a 32-byte aligned table", 3, 32, 0, 0},
        {"13 bytes: past a 16-byte boundary", 13, 16, 16, 3},
    };
    for (bool pe64 : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + arch(pe64));
            const Program a = program(pe64, 0, c.align), b = program(pe64, c.growth, c.align);
            ASSERT_EQ(buildProgram(b).stringPointersRva,
                      buildProgram(a).stringPointersRva + c.tableMoves);
            const ChangeSet set = changesBetween(a, b);
            EXPECT_EQ(set.hunks.size(), 1u) << shown(set, pe64);
            EXPECT_EQ(set.summary.dataHunks, 1u) << shown(set, pe64);
            EXPECT_EQ(codeHunks(set), 0u);
            EXPECT_EQ(set.summary.instructionsChanged + set.summary.functionsChanged, 0u);
            EXPECT_EQ(set.summary.moved, c.moved) << shown(set, pe64);
        }
    }
}

// Two builds of one program that differ in nothing but build noise (time stamps, the PDB's
// GUID, the signature): no change at all.
TEST(Correspondence, BuildNoiseIsNoChange)
{
    const NoisyPe a = noisyPe();
    const NoisyPe b = noisyPe([](Bytes& bytes, const Layout& l) {
        put32(bytes, l.ntHeaders + 8, 0x5EED5EED);        // link time
        put32(bytes, NoisyPe::kRdataRaw + 4, 0x5EED0001); // debug entries' time stamps
        put32(bytes, NoisyPe::kRdataRaw + 28 + 4, 0x5EED0002);
        for (std::uint32_t k = 0x84; k < 0x98; ++k) // CodeView GUID and age
            bytes[NoisyPe::kRdataRaw + k] ^= 0x5A;
        put32(bytes, NoisyPe::kRdataRaw + 0x104, 0x5EED0003);            // resource time stamp
        put32(bytes, l.exportDirectoryOffset + 4, 0x5EED0004);           // export time stamp
        for (std::size_t k = bytes.size() - 0x20; k < bytes.size(); ++k) // the certificate
            bytes[k] ^= 0xA5;
    });
    const ChangeSet set = changes::findChanges(mustParse(a.bytes), mustParse(b.bytes));
    EXPECT_FALSE(set.summary.anyChange()) << shown(set);
    EXPECT_TRUE(set.hunks.empty());
    EXPECT_TRUE(set.debug.empty());
}
