// Two listings side by side: lines changed in place face each other even after other edits in
// the same run, the rest face blank rows, and alike lines show each file's own text.
#include <gtest/gtest.h>

#include "core/changes/HunkGroups.h"
#include "core/changes/SideBySide.h"

using namespace twinscope::changes;

TEST(SideBySide, ChangedLinesFaceEachOtherAndEditsFaceBlankRows)
{
    Hunk h;
    const auto line = [](LineKind kind, std::optional<std::uint64_t> a, std::optional<std::uint64_t> b,
                         const char* text, bool paired = false, const char* textB = "") {
        ChangeLine l;
        l.kind = kind;
        l.addressA = a;
        l.addressB = b;
        l.text = text;
        l.textB = textB;
        l.paired = paired;
        return l;
    };
    h.lines = {
        line(LineKind::Same, 0x10, 0x20, "call 00000100h", false, "call 00000110h"),
        line(LineKind::Deleted, 0x15, {}, "push 1"),
        line(LineKind::Deleted, 0x17, {}, "push 2"),
        line(LineKind::Deleted, 0x19, {}, "call 00000200h", true),
        line(LineKind::Inserted, {}, 0x25, "call 00000300h"),
        line(LineKind::Inserted, {}, 0x2A, "push 3"),
        line(LineKind::Moved, 0x1E, 0x2C, "jmp 00000400h", false, "jmp 00000410h"),
    };
    const auto rows = sideBySide(h);
    ASSERT_EQ(rows.size(), 6u);
    const struct {
        RowMark mark;
        const char *a, *b;
    } expected[] = {
        {RowMark::Same, "call 00000100h", "call 00000110h"},
        {RowMark::Deleted, "push 1", ""},
        {RowMark::Deleted, "push 2", ""},
        {RowMark::Changed, "call 00000200h", "call 00000300h"},
        {RowMark::Inserted, "", "push 3"},
        {RowMark::Moved, "jmp 00000400h", "jmp 00000410h"},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].mark, expected[r].mark) << r;
        EXPECT_EQ(rows[r].textA, expected[r].a) << r;
        EXPECT_EQ(rows[r].textB, expected[r].b) << r;
        EXPECT_EQ(rows[r].addressA.has_value(), *expected[r].a != 0) << r;
        EXPECT_EQ(rows[r].addressB.has_value(), *expected[r].b != 0) << r;
    }
}

// The list of changes by function: hunks of one function (or of one section's data) form one
// group in the order they first appear, with their counts added up; each hunk is placed where
// its first change is in each file.
TEST(HunkGroups, OneGroupPerFunctionAndPerSectionOfData)
{
    const auto hunk = [](bool code, const char* section, const char* a, const char* b, std::uint64_t changed,
                         std::uint64_t inserted, std::uint64_t deleted) {
        Hunk h;
        h.code = code;
        h.section = section;
        h.functionA = a;
        h.functionB = b;
        h.changed = changed;
        h.inserted = inserted;
        h.deleted = deleted;
        return h;
    };
    ChangeSet set;
    set.hunks = {hunk(true, ".text", "fn31", "fn31", 1, 0, 0),   hunk(false, ".rdata", "", "", 2, 0, 0),
                 hunk(true, ".text", "fn31", "fn31", 1, 2, 0),   hunk(true, ".text", "", "fn400", 0, 5, 0),
                 hunk(false, ".rdata", "", "", 0, 0, 1),         hunk(false, ".data", "", "", 1, 0, 0),
                 hunk(true, ".text", "", "", 0, 0, 3)};
    const auto groups = groupHunks(set);
    const struct {
        const char* title;
        std::vector<std::size_t> hunks;
        const char* counts;
    } expected[] = {
        {"fn31", {0, 2}, "2 changed, 2 inserted"}, {".rdata", {1, 4}, "2 lines changed, 1 deleted"},
        {"fn400", {3}, "5 inserted"},              {".data", {5}, "1 line changed"},
        {".text", {6}, "3 deleted"},
    };
    ASSERT_EQ(groups.size(), std::size(expected));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].title, expected[g].title) << g;
        EXPECT_EQ(groups[g].hunks, expected[g].hunks) << g;
        EXPECT_EQ(countsText(groups[g]), expected[g].counts) << g;
    }

    // A group's listing is its hunks one after another with a blank row between.
    set.hunks[0].lines = {{LineKind::Deleted, 0x10, {}, "push 1", "", true}, {LineKind::Inserted, {}, 0x20, "push 2", "", false}};
    set.hunks[2].lines = {{LineKind::Same, 0x30, 0x40, "ret", "", false}};
    const auto rows = sideBySide(set, groups[0]);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].mark, RowMark::Changed);
    EXPECT_TRUE(rows[1].textA.empty() && rows[1].textB.empty() && !rows[1].addressA && !rows[1].addressB);
    EXPECT_EQ(rows[2].textA, "ret");
}

TEST(HunkGroups, AHunkIsPlacedAtItsFirstChange)
{
    const auto line = [](LineKind kind, std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
        ChangeLine l;
        l.kind = kind;
        l.addressA = a;
        l.addressB = b;
        return l;
    };
    const struct {
        std::vector<ChangeLine> lines;
        int digits;
        const char* place;
    } cases[] = {
        // Context first: the place is the change's, not the hunk's start.
        {{line(LineKind::Same, 0x401500, 0x401520), line(LineKind::Deleted, 0x401505, {}),
          line(LineKind::Inserted, {}, 0x401525)},
         8,
         "-00401505 +00401525"},
        // Inserted code: the first file's place is the line after it.
        {{line(LineKind::Same, 0x10, 0x20), line(LineKind::Inserted, {}, 0x25), line(LineKind::Same, 0x15, 0x2A)},
         16,
         "-0000000000000015 +0000000000000025"},
        // Deleted at the end: the second file's place is the line before it.
        {{line(LineKind::Same, 0x10, 0x20), line(LineKind::Deleted, 0x15, {})}, 8, "-00000015 +00000020"},
        // A file without the place at all is left out.
        {{line(LineKind::Inserted, {}, 0x25)}, 8, "+00000025"},
        {{}, 8, ""},
    };
    for (const auto& c : cases) {
        Hunk h;
        h.lines = c.lines;
        EXPECT_EQ(hunkPlace(h, c.digits), c.place);
    }
}
