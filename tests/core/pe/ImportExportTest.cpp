/*
 * Checks the import and export listings read from small built PE files, both the rows of sound
 * files and the places where the walks must stop. A test describes DLLs or exports to the builder,
 * takes the built bytes, patches them if needed, and parses them for listImports or listExports.
 * Expected RVAs are not fixed numbers: helpers find them in the built bytes and convert between
 * file offset and RVA through the section positions in the builder's layout. Patches therefore
 * have to be made after build() and before parsing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "core/pe/ExportListing.h"
#include "core/pe/ImportListing.h"
#include "core/pe/PeLimits.h"
#include "core/pe/TreeRows.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;
using pe::ImportRow;

namespace {

// Covers an import by name with a hint, one by ordinal (0x10, with no name) and a name with hint
// 0. The mixed-case DLL names show that the listing turns them to upper case.
std::vector<ImportDll> sampleImports()
{
    return {
        {"kernel32.dll", {{"ExitProcess", 0x12}, {"", 0, 0x10}, {"GetTickCount", 3}}},
        {"Msvcrt.dll", {{"printf", 0}}},
    };
}

// The RVA of the hint/name record of `name`, found in the built file.
std::uint32_t hintNameRva(const Bytes& bytes, const Layout& layout, const std::string& name)
{
    // The zero in front matches the high byte of the 16-bit hint, so the hint has to be below
    // 0x100. The zero behind keeps a longer name with the same beginning from matching.
    const std::string needle = '\0' + name + '\0';
    auto it = std::search(bytes.begin() + layout.importSectionOffset, bytes.end(), needle.begin(),
                          needle.end());
    // The match starts at the hint's high byte, so one further is the name itself. The record
    // begins two bytes before the name, hence the - 2 below.
    const auto offset = static_cast<std::uint32_t>(it - bytes.begin()) + 1;
    return offset - layout.importSectionOffset + layout.importSectionRva - 2;
}

std::string hex(std::uint64_t v, int digits)
{
    char buf[32];
    // The digit count is a minimum width: a larger value keeps all its digits.
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

TEST(Imports, Pe32Rows)
{
    auto b = simplePe(false);
    b.imports(sampleImports());
    const Bytes bytes = b.build();
    const auto listing = pe::listImports(mustParse(bytes));
    const auto exitRva = hintNameRva(bytes, b.layout(), "ExitProcess");
    const auto tickRva = hintNameRva(bytes, b.layout(), "GetTickCount");
    const auto printfRva = hintNameRva(bytes, b.layout(), "printf");
    // In PE32 an ordinal import shows a dash in place of the thunk value, and the DLL rows have no
    // grey background; the PE32+ listing differs in both.
    const std::vector<ImportRow> want = {
        {0, true, "KERNEL32.DLL", "", false},
        {1, false, "ExitProcess", ":" + hex(exitRva, 8), false},
        {1, false, "Ordinal 16", "    -", false, 0x10},
        {1, false, "GetTickCount", ":" + hex(tickRva, 8), false},
        {0, true, "MSVCRT.DLL", "", false},
        {1, false, "printf", ":" + hex(printfRva, 8), false},
    };
    EXPECT_EQ(listing.rows, want);
    EXPECT_FALSE(listing.truncated);
    // The DLL rows are expanded: all six rows show.
    const auto shown = pe::shownRows(listing.rows);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), true), 6);
}

TEST(Imports, Pe32PlusRows)
{
    auto b = simplePe(true);
    auto dlls = sampleImports();
    // The hint is 7 and no ordinal is given, which sets it apart from the "Ordinal 16" entry,
    // whose name is empty too.
    dlls[1].functions.push_back({"", 7}); // a name import whose name is empty
    b.imports(dlls);
    const Bytes bytes = b.build();
    const auto listing = pe::listImports(mustParse(bytes));
    const auto exitRva = hintNameRva(bytes, b.layout(), "ExitProcess");
    ASSERT_EQ(listing.rows.size(), 7u);
    EXPECT_EQ(listing.rows[0], (ImportRow{0, true, "KERNEL32.DLL", "", true}));
    EXPECT_EQ(listing.rows[1], (ImportRow{1, false, "ExitProcess", ":" + hex(exitRva, 16), false}));
    // The thunk text holds the ordinal alone, without the bit 63 that marks it in the file.
    EXPECT_EQ(listing.rows[2], (ImportRow{1, false, "Ordinal 16", ":0000000000000010", false, 0x10}));
    EXPECT_TRUE(listing.rows[4].greyBackground);
    // An empty name shows the thunk value instead, and is still a name import.
    const ImportRow& unnamed = listing.rows[6];
    EXPECT_EQ(unnamed.name.size(), 8u);
    // The name is the low eight digits of the thunk value. The upper eight are zero because the
    // entry is a 32-bit RVA.
    EXPECT_EQ(":00000000" + unnamed.name, unnamed.thunk);
    EXPECT_FALSE(unnamed.ordinal);
}

// A bound import's FirstThunk holds addresses; the names come from OriginalFirstThunk.
TEST(Imports, BoundImportListsTheOriginalThunks)
{
    auto b = simplePe(false);
    // The last value marks the DLL as bound. A walk along FirstThunk would take the addresses
    // there for hint/name records and miss both names.
    b.imports({{"bound.dll", {{"Alpha", 0}, {"Beta", 1}}, true}});
    const auto listing = pe::listImports(mustParse(b.build()));
    ASSERT_EQ(listing.rows.size(), 3u);
    EXPECT_EQ(listing.rows[1].name, "Alpha");
    EXPECT_EQ(listing.rows[2].name, "Beta");
}

TEST(Imports, EmptyThunkArrayAndNoImportDirectory)
{
    auto b = simplePe(false);
    // A DLL without functions still gets its own row, and its empty array ends only its own walk,
    // not the list of DLLs.
    b.imports({{"empty.dll", {}}, {"next.dll", {{"F", 0}}}});
    const auto listing = pe::listImports(mustParse(b.build()));
    ASSERT_EQ(listing.rows.size(), 3u);
    EXPECT_EQ(listing.rows[0].name, "EMPTY.DLL");
    EXPECT_EQ(listing.rows[1].name, "NEXT.DLL");
    EXPECT_TRUE(pe::listImports(mustParse(simplePe(false).build())).rows.empty());
}

TEST(Exports, RowsInNameTableOrder)
{
    auto b = simplePe(false);
    pe::ExportListing listing;
    // The third value of an entry is its index in the function table, and the shown ordinal is the
    // base plus that index: 1 + 0x1F gives 0020 for Alpha. The names are deliberately out of
    // alphabetical order, so a listing that sorted by name or by ordinal would fail.
    b.exports({"fixture.dll", 1,
               {{"Zeta", 0x1010, std::uint16_t{0}},
                {"Alpha", 0x1020, std::uint16_t{0x1F}},
                {"Mid", 0x1030, std::uint16_t{2}}}});
    const Bytes bytes = b.build();
    listing = pe::listExports(mustParse(bytes));
    ASSERT_EQ(listing.rows.size(), 3u);
    EXPECT_EQ(pe::ordinalText(listing.rows[0]), "0001");
    EXPECT_EQ(pe::functionRvaText(listing.rows[0]), "00001010");
    EXPECT_EQ(listing.rows[0].name, "Zeta");
    EXPECT_EQ(pe::ordinalText(listing.rows[1]), "0020");
    EXPECT_EQ(pe::functionRvaText(listing.rows[1]), "00001020");
    EXPECT_EQ(listing.rows[1].name, "Alpha");
    EXPECT_EQ(pe::ordinalText(listing.rows[2]), "0003");
    // The name RVA points at the name itself.
    EXPECT_EQ(pe::nameRvaText(listing.rows[1]).size(), 8u);
    const auto nameRva = listing.rows[1].nameRva;
    const auto offset = nameRva - b.layout().exportSectionRva + b.layout().exportSectionOffset;
    // Six bytes include the terminating zero, so the name must also end there.
    EXPECT_EQ(std::memcmp(bytes.data() + offset, "Alpha", 6), 0);

    EXPECT_TRUE(pe::listExports(mustParse(simplePe(false).build())).rows.empty());
}

TEST(Exports, OrdinalPastFourDigitsKeepsItsDigits)
{
    auto b = simplePe(true);
    // Base 0xFFFF plus index 0 gives FFFF and plus index 1 gives 10000: four digits are the least
    // shown, and the sum does not wrap at 16 bits.
    b.exports({"x.dll", 0xFFFF, {{"f", 0x1000}, {"g", 0x1004}}});
    const auto listing = pe::listExports(mustParse(b.build()));
    ASSERT_EQ(listing.rows.size(), 2u);
    EXPECT_EQ(pe::ordinalText(listing.rows[0]), "FFFF");
    EXPECT_EQ(pe::ordinalText(listing.rows[1]), "10000");
}

namespace {

// File offset of the first thunk the listing walks for DLL `index` (FirstThunk: not bound).
std::size_t firstThunkOffset(const Bytes& bytes, const Layout& l, std::size_t index)
{
    // Import descriptors are 20 bytes long, stand at the start of the import section in DLL order,
    // and hold FirstThunk at byte 16.
    const std::size_t desc = l.importSectionOffset + 20 * index;
    // Put together from little-endian bytes. The top byte is widened to unsigned first, so that
    // shifting it by 24 cannot run into the sign bit of an int.
    const std::uint32_t rva = bytes[desc + 16] | bytes[desc + 17] << 8 | bytes[desc + 18] << 16 |
                              static_cast<std::uint32_t>(bytes[desc + 19]) << 24;
    return rva - l.importSectionRva + l.importSectionOffset;
}

} // namespace

// Where the walks end and how entries read, each case a small patch of a sound file.
TEST(Imports, EndsAndEntryForms)
{
    struct Case {
        const char* what;
        bool pe64;
        std::function<void(Bytes&, const Layout&)> patch;
        // DLL rows are included, so the list shows whether a walk ended one DLL's functions or the
        // whole listing.
        std::vector<std::string> names; // column 0 of every row
    };
    // 0x80010010 has bit 31 set and 0x0010 in its low 16 bits, so it reads as ordinal 16; 0x12345
    // is cut to 0x2345, which is 9029. In the descriptor cases, 20 + 16 is FirstThunk of the
    // second descriptor, and 40 + 12 is the name field of the closing third one, whose FirstThunk
    // stays 0.
    const Case cases[] = {
        {"PE32 ordinal keeps only the low 16 bits", false,
         [](Bytes& b, const Layout& l) { put32(b, firstThunkOffset(b, l, 0), 0x80010010); },
         {"A.DLL", "Ordinal 16", "A2", "B.DLL", "B1"}},
        {"PE32+ entry with zero low half ends the array", true,
         [](Bytes& b, const Layout& l) { put64(b, firstThunkOffset(b, l, 0), 0x0000000100000000ull); },
         {"A.DLL", "B.DLL", "B1"}},
        {"PE32+ ordinal takes bit 63 and keeps only the low 16 bits", true,
         [](Bytes& b, const Layout& l) { put64(b, firstThunkOffset(b, l, 1), 0x8000000000012345ull); },
         {"A.DLL", "A1", "A2", "B.DLL", "Ordinal 9029"}},
        {"a descriptor with FirstThunk 0 ends the list, whatever else it holds", false,
         [](Bytes& b, const Layout& l) { put32(b, l.importSectionOffset + 20 + 16, 0); },
         {"A.DLL", "A1", "A2"}},
        {"the zero descriptor's other fields do not matter", false,
         [](Bytes& b, const Layout& l) { put32(b, l.importSectionOffset + 40 + 12, 0x1234); },
         {"A.DLL", "A1", "A2", "B.DLL", "B1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = simplePe(c.pe64);
        b.imports({{"a.dll", {{"A1", 0}, {"A2", 0}}}, {"b.dll", {{"B1", 0}}}});
        Bytes bytes = b.build();
        c.patch(bytes, b.layout());
        std::vector<std::string> names;
        for (const auto& row : pe::listImports(mustParse(bytes)).rows)
            names.push_back(row.name);
        EXPECT_EQ(names, c.names);
    }
}

// Which bit makes an entry an ordinal depends on the layout; the ordinal is the low 16 bits,
// named in decimal the same way in both layouts.
TEST(Imports, OrdinalOfEachLayout)
{
    struct Case {
        const char* what;
        bool pe64;
        std::uint64_t entry;
        // Optional, so that ordinal 0 can be told from an import by name.
        std::optional<std::uint16_t> ordinal;
        std::string name;
    };
    // In the last case bit 63 is clear, so 0x80001000 is taken as an RVA. No name can be read
    // there, and the row shows the value's eight digits instead.
    const Case cases[] = {
        {"PE32 bit 31", false, 0x80012345, 0x2345, "Ordinal 9029"},
        {"PE32+ bit 63", true, 0x8000000000012345ull, 0x2345, "Ordinal 9029"},
        {"PE32 ordinal 0", false, 0x80000000, 0, "Ordinal 0"},
        {"PE32+ highest ordinal", true, 0x800000000000FFFFull, 0xFFFF, "Ordinal 65535"},
        {"PE32+ bit 31 alone names a hint/name record", true, 0x0000000080001000ull, std::nullopt,
         "80001000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = simplePe(c.pe64);
        b.imports({{"a.dll", {{"A1", 0}}}});
        Bytes bytes = b.build();
        // The only function's thunk is overwritten, so row 0 is the DLL and row 1 the entry under
        // test.
        const std::size_t at = firstThunkOffset(bytes, b.layout(), 0);
        if (c.pe64)
            put64(bytes, at, c.entry);
        else
            put32(bytes, at, static_cast<std::uint32_t>(c.entry));
        const auto rows = pe::listImports(mustParse(bytes)).rows;
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].ordinal, c.ordinal);
        EXPECT_EQ(rows[1].name, c.name);
    }
}

TEST(Imports, NamesAreCutAt260Characters)
{
    auto b = simplePe(false);
    const std::string longName(300, 'n');
    // The limit holds for DLL names and function names alike, and the DLL name is still turned to
    // upper case.
    b.imports({{std::string(300, 'd'), {{longName, 0}}}});
    const auto listing = pe::listImports(mustParse(b.build()));
    ASSERT_EQ(listing.rows.size(), 2u);
    EXPECT_EQ(listing.rows[0].name, std::string(260, 'D'));
    EXPECT_EQ(listing.rows[1].name, std::string(260, 'n'));
}

// Thunks that all name one string cannot multiply a small file into a huge listing.
TEST(Imports, SharedNamesStayWithinTheNameBudget)
{
    auto b = simplePe(false);
    // Only the first function has a long name. Once all 20000 thunks share it, the names would
    // come to about 5 MB, while the file itself stores those 250 characters once.
    std::vector<ImportFunction> fns(20000, ImportFunction{"x", 0});
    fns[0].name = std::string(250, 'y');
    b.imports({{"a.dll", fns}});
    Bytes bytes = b.build();
    // Point every thunk at the first function's hint/name record.
    const std::size_t first = firstThunkOffset(bytes, b.layout(), 0);
    // Three bytes are enough as long as the RVA is below 0x1000000.
    const std::uint32_t target = bytes[first] | bytes[first + 1] << 8 | bytes[first + 2] << 16;
    // PE32 thunks are 4 bytes wide. Only the functions' own entries are overwritten, so whatever
    // ends the array stays in place.
    for (std::size_t i = 0; i < fns.size(); ++i)
        put32(bytes, first + 4 * i, target);
    const auto listing = pe::listImports(mustParse(bytes));
    std::uint64_t total = 0;
    for (const auto& row : listing.rows)
        total += row.name.size();
    EXPECT_TRUE(listing.truncated);
    EXPECT_LE(total, pe::importNameBytesBudget(bytes.size()));
    // The names that fit the budget are kept whole; the limit drops what comes later.
    EXPECT_EQ(listing.rows[1].name, std::string(250, 'y'));
}

TEST(Exports, ExportDirectoryOfSizeZeroListsNothing)
{
    auto b = simplePe(false);
    b.exports({"x.dll", 1, {{"f", 0x1000}}});
    Bytes bytes = b.build();
    // The export directory is the first entry, with its RVA at byte 0 and its size at byte 4. With
    // one export still in the file, only the size can be what empties the listing.
    put32(bytes, b.layout().dataDirectories + 4, 0); // the RVA stays valid
    EXPECT_TRUE(pe::listExports(mustParse(bytes)).rows.empty());
}
