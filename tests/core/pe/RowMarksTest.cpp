/*
 * Checks how two lists of rows are compared: which rows or cells are marked as different, which
 * row of one list stands for a row of the other, and which rows have a mark beneath them. The
 * header, import and export tables are made with the small row builders and go through
 * expectMarks, which turns both mark vectors into strings of 'x' and '.' and compares those. One
 * test takes the longer path instead: it builds two PE files, parses them and lists their rows
 * before comparing, so it also depends on what the listings show.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/pe/ExportListing.h"
#include "core/pe/HeaderFields.h"
#include "core/pe/ImportListing.h"
#include "core/pe/RowMarks.h"
#include "core/pe/TreeRows.h"
#include "support/PeTestUtil.h"

using namespace twinscope;
using namespace twinscope::fixtures;

namespace {

// One character a row: 'x' marked, '.' not.
std::string text(const std::vector<bool>& marks)
{
    // The string is as long as the vector, so comparing strings also checks that there is one mark
    // for each row; an empty list gives "".
    std::string s;
    for (bool m : marks)
        s += m ? 'x' : '.';
    return s;
}

// One comparison: two lists and the marks expected on each side, a character for each row. The
// sides are stated separately because a row present in one list only is marked there and has no
// place in the other.
template <typename Row> struct Case {
    const char* what;
    std::vector<Row> first, second;
    std::string firstMarks, secondMarks;
};

// Row is deduced from the table, and differences may be any callable that takes the two lists and
// gives a RowMarks, so one loop serves header fields, imports and exports.
template <typename Row, typename Differences>
void expectMarks(const std::vector<Case<Row>>& cases, Differences differences)
{
    for (const auto& c : cases) {
        // Adds the case's description to a failure message. The checks are EXPECT, so one failing
        // case does not keep the later ones from running.
        SCOPED_TRACE(c.what);
        const pe::RowMarks marks = differences(c.first, c.second);
        EXPECT_EQ(text(marks.first), c.firstMarks);
        EXPECT_EQ(text(marks.second), c.secondMarks);
    }
}

std::string hex(unsigned v, int digits)
{
    char buf[32];
    // The digit count is a minimum width, filled with zeros: hex(0x11, 8) gives "00000011". A
    // value that needs more digits is written in full, not cut.
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// A heading row. It keeps the default level and has no data; the group flag is what sets it apart
// from a field of the same name, as the cases with a "Magic" group require.
pe::HeaderFieldRow group(std::string name)
{
    pe::HeaderFieldRow row;
    row.name = std::move(name);
    row.group = true;
    return row;
}

// A field read in full shows its bytes and its value; one cut short shows only its bytes.
pe::HeaderFieldRow field(std::string name, std::string data, std::string dump = "")
{
    pe::HeaderFieldRow row;
    row.name = std::move(name);
    row.level = 1;
    row.offset = "00000000";
    // Must come before data is moved from on the next line, since the dump falls back to it. For a
    // field cut short the caller passes empty data and the bytes that exist, as in
    // field("e_lfanew", "", "8000").
    row.dump = dump.empty() ? data : dump;
    row.data = std::move(data);
    return row;
}

// Level 0, with the flag that makes the row a DLL; the function rows after it belong to it until
// the next such row. Names are given in capitals, as listImports shows them.
pe::ImportRow dll(std::string name)
{
    return {0, true, std::move(name), "", false};
}

// Leaves the ordinal unset, which is what separates an import by name from one by ordinal, even
// when the name reads like "0010". The thunk text can be fixed by default because it takes no part
// in the comparison.
pe::ImportRow fn(std::string name, std::string thunk = ":00002000")
{
    return {1, false, std::move(name), std::move(thunk), false};
}

// By-ordinal rows as each layout shows them.
pe::ImportRow ord32(std::uint16_t n)
{
    // Sets the ordinal itself besides its text. For the same n, ord32 and ord64 differ only in the
    // thunk column, so they have to match each other.
    return {1, false, pe::importOrdinalText(n), "    -", false, n};
}

pe::ImportRow ord64(std::uint16_t n)
{
    // The 64-bit column is put together from two 8-digit halves, as hex takes an unsigned: n =
    // 0x11 gives ":0000000000000011".
    return {1, false, pe::importOrdinalText(n), ":" + hex(0, 8) + hex(n, 8), false, n};
}

// Name and function RVA come first because they decide the marks; the ordinal and the name RVA
// have defaults and are given only where a case varies them. The row itself holds its members in
// another order.
pe::ExportRow ex(std::string name, std::uint32_t rva, std::uint64_t ordinal = 1,
                 std::uint32_t nameRva = 0x3000)
{
    return {ordinal, rva, nameRva, std::move(name)};
}

// The names of the marked rows.
template <typename Row>
std::vector<std::string> markedNames(const std::vector<Row>& rows, const std::vector<bool>& marks)
{
    std::vector<std::string> names;
    // Stops at the end of the shorter vector, so marks made from a different list cannot be read
    // out of bounds. Pass the same rows the marks were made from, or the names will not belong to
    // them.
    for (std::size_t i = 0; i < rows.size() && i < marks.size(); ++i)
        if (marks[i])
            names.push_back(rows[i].name);
    return names;
}

} // namespace

TEST(RowMarks, HeaderFields)
{
    const auto g = group("DOS Header");
    // Fields pair up by name and occurrence, not by position: the third e_res is held against the
    // third, and ImageBase is still matched after BaseOfData, which only one list has. What is
    // compared is the text, so 00400000 and 0000000000400000 differ although the value is the
    // same. In the cut-short case e_oemid has the bytes "0000" on one side and "00" on the other,
    // and is marked.
    const std::vector<Case<pe::HeaderFieldRow>> cases = {
        {"identical lists mark nothing",
         {g, field("e_magic", "5A4D"), field("e_lfanew", "00000080")},
         {g, field("e_magic", "5A4D"), field("e_lfanew", "00000080")},
         "...",
         "..."},
        {"one changed field is marked on both sides",
         {g, field("Machine", "014C"), field("TimeDateStamp", "11111111"),
          field("Characteristics", "0102")},
         {g, field("Machine", "014C"), field("TimeDateStamp", "22222222"),
          field("Characteristics", "0102")},
         "..x.",
         "..x."},
        {"a field of one layout only is marked; the fields after it are not",
         {g, field("BaseOfCode", "00001000"), field("BaseOfData", "00002000"),
          field("ImageBase", "00400000"), field("SectionAlignment", "00001000")},
         {g, field("BaseOfCode", "00001000"), field("ImageBase", "00400000"),
          field("SectionAlignment", "00001000")},
         "..x..",
         "...."},
        {"the same value at another width differs",
         {field("ImageBase", "00400000")},
         {field("ImageBase", "0000000000400000")},
         "x",
         "x"},
        {"repeated names are matched by occurrence",
         {field("e_res", "0000"), field("e_res", "0000"), field("e_res", "0007"),
          field("e_res", "0000")},
         {field("e_res", "0000"), field("e_res", "0000"), field("e_res", "0000"),
          field("e_res", "0000")},
         "..x.",
         "..x."},
        {"an occurrence the other file lacks is marked",
         {field("Reserved", "00000000"), field("Reserved", "00000000")},
         {field("Reserved", "00000000")},
         ".x",
         "."},
        {"group rows are never marked, nor matched against fields",
         {group("Optional Header"), group("Magic"), field("Magic", "010B")},
         {field("Magic", "010B"), group("Magic")},
         "...",
         ".."},
        {"a group name that is a field name elsewhere does not stand for the field",
         {group("Magic")},
         {field("Magic", "010B")},
         ".",
         "x"},
        {"fields cut short: the bytes that exist decide",
         {field("e_lfanew", "", "8000"), field("e_ovno", "", "00"), field("e_oemid", "0000")},
         {field("e_lfanew", "", "9000"), field("e_ovno", "", "00"), field("e_oemid", "", "00")},
         "x.x",
         "x.x"},
        {"an empty side: every field of the other is marked",
         {},
         {g, field("e_magic", "5A4D")},
         "",
         ".x"},
        {"both sides empty", {}, {}, "", ""},
    };
    expectMarks(cases, pe::headerFieldDifferences);
}

TEST(RowMarks, Imports)
{
    // A function is looked up by its DLL and by its name or ordinal, wherever it stands in the
    // list, so moving rows about marks nothing. The names with a zero byte are built with an
    // explicit length of 3: taken as C strings, both would end after "F" and seem equal. A
    // function row that has no DLL row before it stays unmarked even when the other list lacks it.
    const std::vector<Case<pe::ImportRow>> cases = {
        {"identical lists mark nothing",
         {dll("KERNEL32.DLL"), fn("ExitProcess"), ord32(0x10), dll("MSVCRT.DLL"), fn("printf")},
         {dll("KERNEL32.DLL"), fn("ExitProcess"), ord32(0x10), dll("MSVCRT.DLL"), fn("printf")},
         ".....",
         "....."},
        {"an extra DLL early marks itself and its functions only",
         {dll("USER32.DLL"), fn("MessageBoxA"), fn("ExitProcess"), dll("KERNEL32.DLL"),
          fn("ExitProcess")},
         {dll("KERNEL32.DLL"), fn("ExitProcess")},
         "xxx..",
         ".."},
        {"an extra function early marks that function only",
         {dll("A.DLL"), fn("Extra"), fn("F1"), fn("F2"), dll("B.DLL"), fn("G")},
         {dll("A.DLL"), fn("F1"), fn("F2"), dll("B.DLL"), fn("G")},
         ".x....",
         "....."},
        {"a function counts only under a DLL of the same name",
         {dll("A.DLL"), fn("F"), dll("B.DLL")},
         {dll("B.DLL"), fn("F"), dll("A.DLL")},
         ".x.",
         ".x."},
        {"a DLL whose functions all differ is still there",
         {dll("A.DLL"), fn("F")},
         {dll("A.DLL")},
         ".x",
         "."},
        {"one DLL over several descriptors is one DLL",
         {dll("A.DLL"), fn("F1"), dll("B.DLL"), fn("G"), dll("A.DLL"), fn("F2")},
         {dll("A.DLL"), fn("F2"), fn("F1"), dll("B.DLL"), fn("G")},
         "......",
         "....."},
        {"the thunk column does not count",
         {dll("A.DLL"), fn("F", ":00002010")},
         {dll("A.DLL"), fn("F", ":0000000000003000")},
         "..",
         ".."},
        {"a PE32 ordinal matches the PE32+ row of the same ordinal",
         {dll("A.DLL"), ord32(0x10), ord32(0x11)},
         {dll("A.DLL"), ord64(0x11), ord64(0x12)},
         ".x.",
         "..x"},
        {"a name that reads like hex is not an ordinal",
         {dll("A.DLL"), fn("0010"), fn("00000011"), ord32(0x12)},
         {dll("A.DLL"), ord32(0x10), ord64(0x11), fn("0012")},
         ".xxx",
         ".xxx"},
        {"a name that reads like an ordinal's text is still a name",
         {dll("A.DLL"), fn("Ordinal 16"), ord64(17)},
         {dll("A.DLL"), ord32(16), fn("Ordinal 17")},
         ".xx",
         ".xx"},
        {"names are compared byte for byte",
         {dll("A.DLL"), fn(std::string("F\0\xFF", 3)), fn("exitprocess")},
         {dll("A.DLL"), fn(std::string("F\0\xFE", 3)), fn("ExitProcess")},
         ".xx",
         ".xx"},
        {"functions before any DLL row are not marked",
         {fn("Stray"), dll("A.DLL")},
         {dll("A.DLL")},
         "..",
         "."},
        {"an empty side: every row of the other is marked",
         {},
         {dll("A.DLL"), fn("F"), ord64(1)},
         "",
         "xxx"},
        {"both sides empty", {}, {}, "", ""},
    };
    expectMarks(cases, pe::importDifferences);
}

TEST(RowMarks, Exports)
{
    // An export is unmarked when the other list has the same name at the same function RVA. With f
    // at 0x1000 and 0x1010 against a single f at 0x1010, only the first is marked, so namesakes
    // are not paired by occurrence as header fields are.
    const std::vector<Case<pe::ExportRow>> cases = {
        {"identical lists mark nothing",
         {ex("f", 0x1000), ex("g", 0x1010)},
         {ex("f", 0x1000), ex("g", 0x1010)},
         "..",
         ".."},
        {"a changed function RVA is marked on both sides",
         {ex("f", 0x1000), ex("g", 0x1010), ex("h", 0x1020)},
         {ex("f", 0x1000), ex("g", 0x1014), ex("h", 0x1020)},
         ".x.",
         ".x."},
        {"an extra export early does not mark the later ones",
         {ex("a", 0x1100), ex("f", 0x1000), ex("g", 0x1010)},
         {ex("f", 0x1000), ex("g", 0x1010)},
         "x..",
         ".."},
        {"the ordinal and the name RVA do not count",
         {ex("f", 0x1000, 1, 0x3000)},
         {ex("f", 0x1000, 2, 0x3010)},
         ".",
         "."},
        {"a duplicate name matches any namesake of the same RVA",
         {ex("f", 0x1000), ex("f", 0x1010)},
         {ex("f", 0x1010)},
         "x.",
         "."},
        {"an empty side", {ex("f", 0x1000)}, {}, "x", ""},
        {"both sides empty", {}, {}, "", ""},
    };
    expectMarks(cases, pe::exportDifferences);
}

// Two builds of one program, read from real files: only the rows that changed are marked.
TEST(RowMarks, TwoBuildsOfOneFile)
{
    // The second build differs in four ways: entry point 0x1004 instead of 0x1000, a new
    // user32.dll, GetTickCount added ahead of ExitProcess, and g moved from 0x1010 to 0x1030. Both
    // additions come early in the imports, so matching by position would mark the rows after them
    // as well.
    auto older = simplePe(false);
    older.entryPoint(0x1000)
        .imports({{"kernel32.dll", {{"ExitProcess", 0}, {"", 0, 0x10}}},
                  {"msvcrt.dll", {{"printf", 0}}}})
        .exports({"fixture.dll", 1, {{"f", 0x1000}, {"g", 0x1010}, {"h", 0x1020}}});
    auto newer = simplePe(false);
    newer.entryPoint(0x1004)
        .imports({{"user32.dll", {{"MessageBoxA", 0}}},
                  {"kernel32.dll", {{"GetTickCount", 0}, {"ExitProcess", 0}, {"", 0, 0x10}}},
                  {"msvcrt.dll", {{"printf", 0}}}})
        .exports({"fixture.dll", 1, {{"f", 0x1000}, {"g", 0x1030}, {"h", 0x1020}}});
    const pe::PeImage a = mustParse(older.build());
    const pe::PeImage b = mustParse(newer.build());

    const auto fieldsA = pe::headerFieldRows(a);
    const auto fieldsB = pe::headerFieldRows(b);
    const auto fieldMarks = pe::headerFieldDifferences(fieldsA, fieldsB);
    // The extra DLL's descriptor lengthens the import directory too.
    const std::vector<std::string> changedFields = {"AddressOfEntryPoint", "ImportSize"};
    // The list is exact on both sides: an edit to either build that changes another header field
    // must be added to changedFields.
    EXPECT_EQ(markedNames(fieldsA, fieldMarks.first), changedFields);
    EXPECT_EQ(markedNames(fieldsB, fieldMarks.second), changedFields);

    const auto importsA = pe::listImports(a).rows;
    const auto importsB = pe::listImports(b).rows;
    const auto importMarks = pe::importDifferences(importsA, importsB);
    // The newer build drops no import, so none of the older file's five rows (two DLLs, three
    // functions) is marked.
    EXPECT_EQ(text(importMarks.first), ".....");
    // The names come back in capitals although the builder was given "user32.dll". The parentheses
    // around the vector are needed, as the macro would otherwise split its arguments at the commas
    // inside the braces.
    EXPECT_EQ(markedNames(importsB, importMarks.second),
              (std::vector<std::string>{"USER32.DLL", "MessageBoxA", "GetTickCount"}));

    const auto exportsA = pe::listExports(a).rows;
    const auto exportsB = pe::listExports(b).rows;
    const auto exportMarks = pe::exportDifferences(exportsA, exportsB);
    // Only g, the second of three rows, has another RVA. It exists in both files, so both sides
    // mark it.
    EXPECT_EQ(text(exportMarks.first), ".x.");
    EXPECT_EQ(text(exportMarks.second), ".x.");
}

// Section rows are compared by position, not by name, and cell by cell. The result is not
// symmetric: a row only the first list has is marked in all six columns, while one only the second
// has stays unmarked, so the order of the arguments matters.
TEST(RowMarks, SectionCells)
{
    const pe::SectionRow text{".text", "00001000", "00000300", "00000400", "00000400", "60000020", true, ""};
    const pe::SectionRow data{".data", "00002000", "00000100", "00000800", "00000200", "C0000040", false, ""};
    // Differs from text in one cell, the third column, which gives the expected "..x...".
    pe::SectionRow grownText = text;
    grownText.virtualSize = "00000310";
    // Turns six characters into the six cells of a row. The loop reads six whatever the length, so
    // each string must have that many.
    const auto row = [](const char* flags) {
        std::array<bool, 6> cells{};
        for (std::size_t c = 0; c < 6; ++c)
            cells[c] = flags[c] == 'x';
        return cells;
    };
    using Rows = std::vector<pe::SectionRow>;
    using Marks = std::vector<std::array<bool, 6>>;
    const struct {
        const char* what;
        Rows first, second;
        Marks first1, second2;
    } cases[] = {
        {"the same tables", {text, data}, {text, data}, {row("......"), row("......")}, {row("......"), row("......")}},
        {"only VSize differs", {text, data}, {grownText, data}, {row("..x..."), row("......")}, {row("..x..."), row("......")}},
        {"the second file's extra row stays unmarked", {text}, {text, data}, {row("......")}, {row("......"), row("......")}},
        {"the first file's extra row is marked in every column", {text, data}, {text}, {row("......"), row("xxxxxx")}, {row("......")}},
        {"a row set against another section", {data}, {text}, {row("xxxxxx")}, {row("xxxxxx")}},
        {"no sections on one side", {}, {text}, {}, {row("......")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto marks = pe::sectionCellDifferences(c.first, c.second);
        // Whole vectors are compared, so the number of rows on each side is checked along with the
        // cells.
        EXPECT_EQ(marks.first, c.first1);
        EXPECT_EQ(marks.second, c.second2);
    }
}

// The row that stands for the same thing in the other file: by name and occurrence for header
// fields, by DLL and function for imports, by name (or, unnamed, by ordinal) for exports.
TEST(RowMarks, CounterpartsAreFoundByName)
{
    // Group rows have counterparts too, though they are never marked. The second "Section" and the
    // second "Name" find nothing, because the other list has one of each.
    const std::vector<pe::HeaderFieldRow> h1{group("DOS Header"), field("e_magic", "5A4D"), group("Section"),
                                             field("Name", "1"), group("Section"), field("Name", "2")};
    const std::vector<pe::HeaderFieldRow> h2{group("DOS Header"), field("Extra", "0"), field("e_magic", "5A4D"),
                                             group("Section"), field("Name", "1")};
    const std::optional<std::size_t> none;
    // Each pair is a row of the first list and the row expected in the second. Row 6 is one past
    // the end of h1: an index out of range must give no counterpart.
    const std::vector<std::pair<std::size_t, std::optional<std::size_t>>> header{
        {0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, none}, {5, none}, {6, none}};
    for (const auto& [row, expected] : header)
        EXPECT_EQ(pe::headerFieldCounterpart(h1, row, h2), expected) << "header row " << row;

    // Both lists have Sleep and Beep, but the DLL decides: Sleep under KERNEL32.DLL is row 4 of
    // i2, not the one at row 1 under USER32.DLL, and Beep under USER32.DLL has no counterpart.
    // Ordinal 9 is found across the two layouts.
    const std::vector<pe::ImportRow> i1{dll("KERNEL32.DLL"), fn("Sleep"), ord32(9), dll("USER32.DLL"), fn("Beep")};
    const std::vector<pe::ImportRow> i2{dll("USER32.DLL"), fn("Sleep"), dll("KERNEL32.DLL"), ord64(9), fn("Sleep"),
                                        fn("Beep")};
    const std::vector<std::pair<std::size_t, std::optional<std::size_t>>> imports{
        {0, 2}, {1, 4}, {2, 3}, {3, 0}, {4, none}, {5, none}};
    for (const auto& [row, expected] : imports)
        EXPECT_EQ(pe::importCounterpart(i1, row, i2), expected) << "import row " << row;
    // A function row before any DLL row (a hostile listing) has none.
    EXPECT_EQ(pe::importCounterpart({fn("Sleep")}, 0, i2), none);

    // The RVA does not count here, unlike in the marks: alpha is found at 0x1080. The unnamed row
    // goes by its ordinal, 2, and so skips the first unnamed row, which has the same RVA but
    // ordinal 7.
    const std::vector<pe::ExportRow> e1{ex("alpha", 0x1000, 1), ex("", 0x1010, 2), ex("gamma", 0x1020, 3)};
    const std::vector<pe::ExportRow> e2{ex("", 0x1010, 7), ex("", 0x1010, 2), ex("alpha", 0x1080, 4)};
    const std::vector<std::pair<std::size_t, std::optional<std::size_t>>> exports{{0, 2}, {1, 1}, {2, none}};
    for (const auto& [row, expected] : exports)
        EXPECT_EQ(pe::exportCounterpart(e1, row, e2), expected) << "export row " << row;
}

// A folded group need not hide a difference: every row with a marked row beneath it is told.
TEST(RowMarks, MarksBeneathAGroupAreFound)
{
    // A level is all marksBeneath needs from a row, so the test can use a type of its own.
    struct Row {
        int level;
    };
    // A row's descendants are the rows after it with a deeper level, up to the next row at its own
    // level or above. In the clamped case the row at -5 starts a new top-level group, so the mark
    // on the last row belongs to row 2.
    const struct {
        std::vector<int> levels;
        std::string marks, beneath;
    } cases[] = {
        {{0, 1, 1, 0, 1}, "..x..", "x...."},
        {{0, 1, 2, 1, 0}, "..x..", "xx..."},   // two levels up
        {{0, 1, 2, 1, 0}, "...x.", "x...."},   // a sibling's mark is not beneath the row before it
        {{0, 1, 0, 1}, "x...", "...."},        // a group's own mark is not beneath it
        {{0, 0, 0}, ".x.", "..."},
        {{0, 1000, -5, 1}, ".x.x", "x.x."},     // levels a hostile list may hold, clamped
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<Row> rows;
        std::vector<bool> marks;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            rows.push_back({c.levels[i]});
            // Reads one mark for each level, so marks must be at least as long as levels.
            marks.push_back(c.marks[i] == 'x');
        }
        EXPECT_EQ(text(pe::marksBeneath(rows, marks)), c.beneath) << c.marks;
    }
}
